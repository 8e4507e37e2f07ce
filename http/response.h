// ResponseWriter: what a handler uses to answer. It collects the status, the
// header fields and the body; the connection writes them when the handler
// returns, adding Date and choosing the framing (Content-Length when the body
// is at most 2048 bytes or the handler set it, else chunked on HTTP/1.1 and a
// closed connection on HTTP/1.0).
#pragma once

#include <sys/types.h>

#include <boost/container/small_vector.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "fs/fd.h"
#include "http/headers.h"

namespace scribrel::http {

// A part of a file sent as body bytes (with sendfile).
// The descriptor is shared by the pieces that send from it and closed when
// the last one is gone.
struct FileRange {
    std::shared_ptr<const fs::Fd> file;
    off_t offset = 0;
    std::uint64_t length = 0;
};

// Body bytes made while they are sent, for an answer too large to be held
// whole beside what it is made from. Its size is known before the first byte,
// so the answer is framed as if it were in memory.
class BodySource {
public:
    virtual ~BodySource() = default;
    virtual std::uint64_t size() const = 0;
    // Appends the next bytes to out; false once the last ones have been
    // appended (by this call or an earlier one).
    virtual bool next(std::string& out) = 0;
};

using BodyPiece = std::variant<std::string, FileRange, std::unique_ptr<BodySource>>;

class ResponseWriter {
public:
    // The header fields of the answer. Changes made after the status has been
    // written (writeHeader or the first write) do not reach the client.
    Headers& header();

    // Sets the status; only the first call counts.
    void writeHeader(int status);
    // Appends body bytes; writes status 200 first if no status was written.
    void write(std::string_view bytes);
    // The same as write, taking over the string instead of copying it.
    void writeString(std::string&& bytes);
    // Appends a part of a file as body bytes (status 200 first if none was
    // written). The handler that uses this sets Content-Length itself.
    void writeFile(FileRange range);
    // Appends bytes that source makes as they are sent (status 200 first if
    // none was written).
    void writeSource(std::unique_ptr<BodySource> source);

    // Room for pieces more body pieces, so that adding them allocates
    // nothing: writeFile, writeSource, and writeString of a text that does
    // not follow a text (which it would be appended to). For an answer that
    // must not fail once its status is written.
    void reserveBody(std::size_t pieces);

    // Back to a new writer's state, keeping the room already taken.
    void reset();

    // For the connection that sends the answer.
    int status() const { return status_; }
    bool wroteHeader() const { return wroteHeader_; }
    const Headers& sentHeaders() const { return headers_; }
    std::span<const BodyPiece> body() const { return {body_.data(), body_.size()}; }
    std::uint64_t bodySize() const { return bodySize_; }

private:
    Headers headers_;
    std::unique_ptr<Headers> late_;  // made when a handler sets fields too late
    int status_ = 200;
    bool wroteHeader_ = false;
    boost::container::small_vector<BodyPiece, 1> body_;
    std::uint64_t bodySize_ = 0;
    // The room of an earlier answer's first text, kept by reset for the next.
    std::string spare_;
};

}  // namespace scribrel::http
