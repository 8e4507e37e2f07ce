#include "http/framing.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "http/date.h"
#include "http/tokens.h"

namespace scribrel::http {

namespace {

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

// "HTTP/1.1 200 OK\r\n"; status has three digits.
void appendStatusLine(std::string& out, int status) {
    std::string_view reason = reasonPhrase(status);
    char line[64] = "HTTP/1.1 ";
    line[9] = static_cast<char>('0' + status / 100);
    line[10] = static_cast<char>('0' + status / 10 % 10);
    line[11] = static_cast<char>('0' + status % 10);
    line[12] = ' ';
    reason.copy(line + 13, sizeof line - 15);
    size_t end = 13 + std::min(reason.size(), sizeof line - 15);
    line[end] = '\r';
    line[end + 1] = '\n';
    out.append(line, end + 2);
}

void appendNumber(std::string& out, std::uint64_t n) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    (void)ec;
    out.append(digits, end);
}

}  // namespace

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

std::string_view httpDate() {
    std::string_view line = dateLine();
    return line.substr(kDateName.size(), line.size() - kDateName.size() - 2);
}

Framing frame(const ResponseWriter& w, const FramingInput& in, std::string head) {
    Framing f;
    f.head = std::move(head);
    f.head.clear();
    int status = w.status();
    if (status < 100 || status > 999) status = 500;
    bool bodyAllowed = !(status >= 100 && status < 200) && status != 204 && status != 304;
    const Headers& h = w.sentHeaders();

    f.head.reserve(256);
    appendStatusLine(f.head, status);
    bool hasDate = false;
    std::optional<std::string_view> lengthField, connectionField;
    for (size_t i = 0; i < h.size(); ++i) {
        Headers::Field field = h.field(i);
        // The engine writes these itself, from the rules below.
        if (equalFold(field.name, "Content-Length")) {
            if (!lengthField) lengthField = field.value;
            continue;
        }
        if (equalFold(field.name, "Connection")) {
            if (!connectionField) connectionField = field.value;
            continue;
        }
        if (equalFold(field.name, "Transfer-Encoding")) continue;
        if (equalFold(field.name, "Date")) hasDate = true;
        f.head.append(field.line);
    }
    if (!hasDate) f.head.append(dateLine());
    auto handlerLength = parseLength(lengthField);
    f.close = !in.keepAlive || hasToken(connectionField, "close");

    std::uint64_t size = w.bodySize();
    if (!bodyAllowed) {
        // A 304 may carry the length the full answer would have.
        if (status == 304 && handlerLength) {
            f.head.append("Content-Length: ");
            appendNumber(f.head, *handlerLength);
            f.head.append("\r\n");
        }
    } else if (handlerLength && (in.head || *handlerLength == size)) {
        f.head.append("Content-Length: ");
        appendNumber(f.head, *handlerLength);
        f.head.append("\r\n");
        f.sendBody = !in.head && size > 0;
    } else if (size <= kMaxBufferedBody) {
        // Also where a handler's Content-Length disagrees with its body: the
        // real size keeps the connection in step.
        f.head.append("Content-Length: ");
        appendNumber(f.head, size);
        f.head.append("\r\n");
        f.sendBody = !in.head && size > 0;
    } else if (in.http11) {
        f.head.append("Transfer-Encoding: chunked\r\n");
        f.chunked = !in.head;
        f.sendBody = !in.head;
    } else {
        // HTTP/1.0 has no other way to mark the end of the body.
        f.close = true;
        f.sendBody = !in.head;
    }

    if (f.close) {
        if (in.http11 || in.namedConnection) f.head.append("Connection: close\r\n");
    } else if (!in.http11) {
        f.head.append("Connection: keep-alive\r\n");
    }
    f.head.append("\r\n");
    return f;
}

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
