/*
 * Turns a handler's status, fields and body into the bytes of an HTTP/1.x head and decides how the
 * client will find the end of the body. A handler's Content-Length and Connection fields serve as
 * hints: they are taken out of the copied fields and written anew by one set of rules. The head
 * goes into a single string, sized up front for the longest case and cut to length at the end, so
 * the writing in between needs no growth. The Date line comes from a buffer kept per thread, so no
 * lock is taken for it.
 */
#include "http/framing.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <variant>

#include "http/date.h"
#include "http/tokens.h"

namespace scribrel::http {

namespace {

// Accepts nothing but digits that fill the whole value: "42 " stops short of the end, "+5" does
// not start with a digit and a number beyond 64 bits reports an error, so each gives nullopt, as
// an absent or empty field does.
std::optional<std::uint64_t> parseLength(std::optional<std::string_view> v) {
    if (!v || v->empty()) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
    return n;
}

bool hasToken(std::optional<std::string_view> v, std::string_view token) {
    return v && listHas(*v, token);
}

// "HTTP/1.1 200 OK\r\n" written at out, which has room for 64 bytes; its
// length. status has three digits.
std::size_t writeStatusLine(int status, char* out) {
    // Equals the size of the buffers passed in, here and as kStatusLineRoom.
    constexpr std::size_t kRoom = 64;
    // Most answers' line, as one copy of known size.
    constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\n";
    if (status == 200) {
        std::memcpy(out, kOk.data(), kOk.size());
        return kOk.size();
    }
    std::string_view reason = reasonPhrase(status);
    constexpr std::string_view kVersion = "HTTP/1.1 ";
    kVersion.copy(out, kVersion.size());
    // The version takes bytes 0 to 8, so the code starts at 9: 404 gives 4, then 40 % 10 = 0, then
    // 4.
    out[9] = static_cast<char>('0' + status / 100);
    out[10] = static_cast<char>('0' + status / 10 % 10);
    out[11] = static_cast<char>('0' + status % 10);
    out[12] = ' ';
    // Of the 64 bytes, 13 come before the reason and 2 are kept for CRLF, so a reason is cut at
    // 49. "Not Found" ends at 22 and the line is 24 bytes long. With no reason the space at 12
    // still stands before CRLF, as the grammar wants.
    size_t end = 13 + reason.copy(out + 13, kRoom - 15);
    out[end] = '\r';
    out[end + 1] = '\n';
    return end + 2;
}

void appendStatusLine(std::string& out, int status) {
    char line[64];
    out.append(line, writeStatusLine(status, line));
}

// The largest 64-bit number has 20 digits, so the conversion cannot run out of room and its error
// code can be ignored.
void appendNumber(std::string& out, std::uint64_t n) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    (void)ec;
    out.append(digits, end);
}

}  // namespace

// The views point at string literals and stay valid for the life of the program.
std::string_view reasonPhrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Request Entity Too Large";
        case 414:
            return "Request URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Requested Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "";
    }
}

namespace {

constexpr std::string_view kDateName = "Date: ";

// "Date: ...\r\n", made at most once per second per thread.
std::string_view dateLine() {
    constexpr std::size_t kLength = kDateName.size() + kHttpDateLength + 2;
    // No clock reading is expected to equal -1, so a thread's first call fills the text. The
    // returned view points into this thread's buffer, and a call in a later second overwrites it:
    // copy it before then, and do not hand it to another thread.
    thread_local time_t cachedSecond = -1;
    thread_local char text[kLength];
    time_t now = ::time(nullptr);
    if (now != cachedSecond) {
        kDateName.copy(text, kDateName.size());
        writeHttpDate(now, text + kDateName.size());
        text[kLength - 2] = '\r';
        text[kLength - 1] = '\n';
        cachedSecond = now;
    }
    return std::string_view(text, kLength);
}

}  // namespace

// Cuts the name and the CRLF off the cached line, so the result lives as long as the line does and
// changes with it.
std::string_view httpDate() {
    std::string_view line = dateLine();
    return line.substr(kDateName.size(), line.size() - kDateName.size() - 2);
}

namespace {

// Writes the head's pieces one after another into a buffer sized for them
// beforehand.
class HeadWriter {
public:
    // Nothing here checks for the end of the buffer: whoever creates the writer must have made
    // room for everything that will be put.
    explicit HeadWriter(char* at) : at_(at) {}
    void put(std::string_view text) {
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
    }
    // The 20 is the length of the longest 64-bit number, not the room really left in the buffer.
    void putNumber(std::uint64_t n) { at_ = std::to_chars(at_, at_ + 20, n).ptr; }
    void putStatusLine(int status) { at_ += writeStatusLine(status, at_); }
    char* at() const { return at_; }

private:
    char* at_;
};

constexpr std::string_view kLengthName = "Content-Length: ";
constexpr std::string_view kChunkedLine = "Transfer-Encoding: chunked\r\n";
constexpr std::string_view kCloseLine = "Connection: close\r\n";
constexpr std::string_view kKeepAliveLine = "Connection: keep-alive\r\n";
// The most a status line takes: "HTTP/1.1 ", three digits, a space, the
// longest reason phrase and CRLF.
constexpr std::size_t kStatusLineRoom = 64;
// The most the engine's own lines take besides Date: a length of 20 digits,
// the chunked coding or a Connection field, and the blank line.
constexpr std::size_t kOwnLinesRoom = 16 + 20 + 2 + 28 + 24 + 2;

// Whether the body is text of at most kInlineBody bytes all told, which goes
// out in the head's buffer.
constexpr std::uint64_t kInlineBody = kMaxBufferedBody;
// The size is tested first, so a long body is refused without a walk over its pieces. An empty
// body counts as inline and adds nothing to the head.
bool inlineBody(const ResponseWriter& w) {
    if (w.bodySize() > kInlineBody) return false;
    for (const BodyPiece& piece : w.body())
        if (!std::holds_alternative<std::string>(piece)) return false;
    return true;
}

}  // namespace

Framing frame(const ResponseWriter& w, const FramingInput& in, std::string head) {
    Framing f;
    f.head = std::move(head);
    int status = w.status();
    // The status line writer relies on three digits: 1000 / 100 would give 10 and print ':' in
    // place of a digit.
    if (status < 100 || status > 999) status = 500;
    // HTTP ends these answers at the blank line, whatever their fields say, so body bytes sent
    // after it would be read as the start of the next answer.
    bool bodyAllowed = !(status >= 100 && status < 200) && status != 204 && status != 304;
    const Headers& h = w.sentHeaders();
    const std::string_view date = dateLine();
    const std::uint64_t size = w.bodySize();
    const bool inlined = inlineBody(w);

    // Room for every piece at its longest; the buffer is cut to what was
    // written at the end.
    f.head.resize(kStatusLineRoom + h.lineBytes() + date.size() + kOwnLinesRoom + (inlined ? size : 0));
    // Stays valid because the string is not resized again until the final cut, which measures from
    // here.
    char* const begin = f.head.data();
    HeadWriter out(begin);
    out.putStatusLine(status);
    bool hasDate = false;
    // The first of several fields with the same name counts; the later ones are dropped unread.
    std::optional<std::string_view> lengthField, connectionField;
    // Lines that follow each other in the fields' buffer go out in one copy.
    const char* run = nullptr;
    std::size_t runLength = 0;
    for (size_t i = 0; i < h.size(); ++i) {
        Headers::Field field = h.field(i);
        // The engine writes these itself, from the rules below.
        bool own = false;
        if (equalFold(field.name, "Content-Length")) {
            if (!lengthField) lengthField = field.value;
            own = true;
        } else if (equalFold(field.name, "Connection")) {
            if (!connectionField) connectionField = field.value;
            own = true;
        } else if (equalFold(field.name, "Transfer-Encoding")) {
            own = true;
        } else if (equalFold(field.name, "Date")) {
            hasDate = true;
        }
        // With lines at 0 (20 bytes), 20 (25 bytes) and 45, the second continues the run because 0
        // + 20 is its start, and all three go out in one copy. If the second is a Content-Length,
        // the run is written at 20 and a new one starts at 45. A field that was set again has its
        // line further back in the buffer, which breaks the run too.
        if (!own && run && run + runLength == field.line.data()) {
            runLength += field.line.size();
            continue;
        }
        if (run) out.put(std::string_view(run, runLength));
        // After one of the engine's own fields no run is open, so the next line kept has to start
        // one.
        run = own ? nullptr : field.line.data();
        runLength = own ? 0 : field.line.size();
    }
    // The loop writes a run when the next one breaks it, so the last run is still pending here.
    if (run) out.put(std::string_view(run, runLength));
    if (!hasDate) out.put(date);
    // A value that is not a plain number counts as no Content-Length at all.
    auto handlerLength = parseLength(lengthField);
    // A handler can ask for the connection to close but cannot keep it open against the request;
    // other tokens in its Connection field have no effect.
    f.close = !in.keepAlive || hasToken(connectionField, "close");

    if (!bodyAllowed) {
        // A 304 may carry the length the full answer would have.
        if (status == 304 && handlerLength) {
            // The number is the handler's, not the size of the body, which is not sent with a 304.
            out.put(kLengthName);
            out.putNumber(*handlerLength);
            out.put("\r\n");
        }
    } else if (handlerLength && (in.head || *handlerLength == size)) {
        // For HEAD the handler's number stands even if it wrote no body: 5000 with an empty body
        // is sent as 5000. For other methods it has to match the real size.
        out.put(kLengthName);
        out.putNumber(*handlerLength);
        out.put("\r\n");
        f.sendBody = !in.head && size > 0;
    } else if (size <= kMaxBufferedBody) {
        // Also where a handler's Content-Length disagrees with its body: the
        // real size keeps the connection in step.
        out.put(kLengthName);
        // If the handler said 10 and wrote 7 bytes, 7 goes out; with 10 the client would wait for
        // three more bytes.
        out.putNumber(size);
        out.put("\r\n");
        f.sendBody = !in.head && size > 0;
    } else if (in.http11) {
        // HEAD gets the same line a GET would, but no chunks follow it.
        out.put(kChunkedLine);
        f.chunked = !in.head;
        f.sendBody = !in.head;
    } else {
        // HTTP/1.0 has no other way to mark the end of the body.
        f.close = true;
        f.sendBody = !in.head;
    }

    if (f.close) {
        // HTTP/1.1 stays open by default, so closing must be announced. HTTP/1.0 closes by
        // default, so there the line goes only to a client that sent a Connection option itself.
        if (in.http11 || in.namedConnection) out.put(kCloseLine);
    } else if (!in.http11) {
        out.put(kKeepAliveLine);
    }
    out.put("\r\n");
    // A small body in memory follows the head in its buffer: one write.
    if (f.sendBody && !f.chunked && inlined) {
        // Room for these bytes was counted in when the buffer was sized, under the same inlined
        // flag.
        for (const BodyPiece& piece : w.body()) out.put(std::get<std::string>(piece));
        // Tells the caller that nothing is left to send after the head.
        f.sendBody = false;
    }
    // Drops the unused room; without this the spare bytes would go out after the answer.
    f.head.resize(static_cast<std::size_t>(out.at() - begin));
    return f;
}

// Does not go through frame, so status is used as it stands and must have three digits. The length
// counts the bytes of body, not its characters.
std::string plainAnswer(int status, std::string_view body) {
    std::string out;
    appendStatusLine(out, status);
    out.append("Content-Type: text/plain; charset=utf-8\r\n");
    out.append(dateLine());
    out.append("Content-Length: ");
    appendNumber(out, body.size());
    out.append("\r\nConnection: close\r\n\r\n");
    out.append(body);
    return out;
}

}  // namespace scribrel::http
