// The head of a request off the wire: the request line and the header
// fields, parsed in one pass over what has arrived, into a Request and the
// few facts the engine and the body's framing need. Nothing is allocated on
// the way but the Request's own strings.
//
// The parser takes the head as it arrives, in pieces of any size. A step
// parses the request line once it is whole, then each whole field line; a
// line cut off by the end of the input is parsed again from its start in
// the next step. After a step that ended inside a line, the next steps wait
// until the blank line that ends the head has arrived (or the head outgrows
// its limit) before they parse on, so that a head that trickles in is not
// parsed again and again; a fault after such a pause shows once the head's
// end is there. It accepts and refuses exactly what Beast's parser, which it
// replaced, did, with the same errors (fuzz/request_head_fuzz.cpp holds the
// two side by side).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"

namespace scribrel::http {

// The largest header block accepted: request line, fields and the blank line.
inline constexpr std::size_t kHeaderLimit = (std::size_t{1} << 20) + 4096;

// A value folded over several lines (obs-fold) is joined into a buffer of
// this size; a longer one counts as a head over its limit.
inline constexpr std::size_t kFoldedValueLimit = 4096;

// What a step of the head parser found.
enum class HeadError : std::uint8_t {
    kNone,
    kNeedMore,   // the head goes on past the input
    kOverLimit,  // the head outgrows its limit (or a folded value its own)
    kBadMethod,
    kBadTarget,
    kBadVersion,  // not "HTTP/d.d", a version other than 1.0 and 1.1, or no CRLF after it
    kBadLineEnding,
    kBadField,  // a field name that is empty or holds a character no token has
    kBadValue,  // a control character in a value, or an invalid Connection list
    kBadContentLength,
    kMultipleContentLength,  // two Content-Length values that differ
    kBadTransferEncoding,    // Transfer-Encoding after chunked or beside Content-Length
};

class HeadParser {
public:
    // limit: the most the parser looks at in one step, from where the step
    // begins (the engine also measures the head as a whole).
    explicit HeadParser(std::size_t limit = kHeaderLimit) : limit_(limit) {}

    // Parses what data holds of the head; returns how many bytes it used
    // (the request line and the field lines parsed whole, the blank line at
    // the end). error is kNone when the head is done, kNeedMore when more
    // must come (hand the unused rest and what follows to the next step).
    std::size_t put(const char* data, std::size_t size, HeadError& error);

    bool done() const { return state_ == State::kDone; }

    // The request as parsed so far (method, target, version, headers).
    Request& request() { return request_; }
    const Request& request() const { return request_; }

    // The body's framing, once the head is done: the Content-Length, or a
    // chunked body (chunked the last of the codings of the one
    // Transfer-Encoding field), or neither (no body).
    std::optional<std::uint64_t> contentLength() const {
        return hasLength_ ? std::optional<std::uint64_t>(length_) : std::nullopt;
    }
    bool chunkedFraming() const { return chunkedFraming_; }

    // What the engine checks.
    int hostCount() const { return hostCount_; }
    bool hasTransferEncoding() const { return hasTransferEncoding_; }
    // Every Transfer-Encoding value, comma-joined.
    const std::string& transferEncoding() const { return transferEncoding_; }
    bool expectContinue() const { return expectContinue_; }
    // The Connection header named close / keep-alive.
    bool connectionClose() const { return connectionClose_; }
    bool connectionKeepAlive() const { return connectionKeepAlive_; }

private:
    enum class State : std::uint8_t { kNothingYet, kRequestLine, kFields, kDone };
    enum class Known : std::uint8_t {
        kOther,
        kHost,
        kExpect,
        kUpgrade,
        kConnection,
        kContentLength,
        kProxyConnection,
        kTransferEncoding,
    };

    HeadError waitForEnd(const char* p, std::size_t n);
    HeadError parseRequestLine(const char*& in, const char* last);
    HeadError parseFields(const char*& in, const char* last);
    HeadError frameField(Known known, std::string_view value);
    HeadError contentLengthField(std::string_view value);
    void keepField(Known known, std::string_view name, std::string_view value);

    Request request_;
    std::string transferEncoding_;
    std::string folded_;  // a folded value, joined
    std::size_t limit_;
    // After a step that ended inside a line: how far the search for the
    // head's end has looked, from where the next step begins.
    std::size_t skip_ = 0;
    std::uint64_t length_ = 0;
    State state_ = State::kNothingYet;
    bool hasLength_ = false;
    bool chunkedFraming_ = false;
    int hostCount_ = 0;
    bool hasTransferEncoding_ = false;
    bool expectContinue_ = false;
    bool connectionClose_ = false;
    bool connectionKeepAlive_ = false;
};

}  // namespace scribrel::http
