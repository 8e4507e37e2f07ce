// The body of a FileResponse for a large document, made while it is sent:
// the answer holds its escaped form only a piece at a time. A text in memory
// (one just saved) is escaped from there; a document read from the store is
// read in pieces from its open file, so that the answer holds no more than a
// piece of it either, whatever its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "error/result.h"
#include "http/response.h"
#include "storage/etag.h"
#include "storage/storage.h"

namespace scribrel::handlers {

class FileBody : public http::BodySource {
public:
    // For a non-empty content only: an empty one is left out of the answer,
    // which only the whole-text answer does.
    FileBody(std::string_view name, std::string content);

    // An open document, read through once here (on a thread that may wait)
    // for the answer's length and the document's tag; it is read again as the
    // answer is sent. The answer is that one version of the document: should
    // its bytes differ the second time (only a program that writes into the
    // file in place, not a save, can do that), the answer ends before its
    // last byte, so that the client sees it fail rather than take it. For a
    // non-empty document only, as above.
    struct Opened;
    static Result<Opened> open(std::string_view name, storage::OpenDocument doc);

    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;
    ~FileBody() override = default;

    std::uint64_t size() const override { return size_; }
    bool next(std::string& out) override;

private:
    FileBody(std::string_view name, storage::OpenDocument doc, std::string text, std::uint64_t escaped,
             std::string etag);
    // Makes text_ hold at least what the next stretch needs, reading on
    // where the last read stopped; false when the file cannot give it.
    bool refill();
    // The next piece, without the checks of next.
    bool make(std::string& out);

    std::string head_;            // {"name":"...","content":
    std::string text_;            // the text, or the piece of the file read last
    std::size_t at_ = 0;          // text_'s bytes before at_ are escaped and sent
    storage::OpenDocument doc_;   // not valid for a text in memory
    std::uint64_t readTo_ = 0;    // where the next read of the file starts
    std::string etag_;            // what the file's bytes must give again
    storage::EtagHasher hasher_;  // of the bytes read for the answer
    std::uint64_t size_;
    std::uint64_t made_ = 0;  // what the pieces so far hold
    bool started_ = false;
    bool done_ = false;
};

struct FileBody::Opened {
    std::unique_ptr<FileBody> body;
    std::string etag;
};

}  // namespace scribrel::handlers
