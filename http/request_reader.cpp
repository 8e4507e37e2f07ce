#include "http/request_reader.h"

#include <boost/beast/http/error.hpp>
#include <vector>

namespace scribrel::http {

namespace bhttp = boost::beast::http;

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The elements of a comma-separated list, trimmed; empty elements kept so a
// caller can tell "a,,b" from "a,b" where that matters.
std::vector<std::string_view> listItems(std::string_view s) {
    std::vector<std::string_view> out;
    for (;;) {
        auto comma = s.find(',');
        out.push_back(trim(s.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    return out;
}

bool isSchemeChar(char c, bool first) {
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

Refusal badRequest(std::string detail = {}) {
    return Refusal{400, detail.empty() ? "400 Bad Request" : "400 Bad Request: " + detail};
}

}  // namespace

RequestParser::RequestParser() {
    header_limit(static_cast<std::uint32_t>(kHeaderLimit));
    body_limit(boost::none);
}

void RequestParser::on_request_impl(bhttp::verb, boost::beast::string_view method,
                                    boost::beast::string_view target, int version,
                                    boost::beast::error_code&) {
    request_.method.assign(method.data(), method.size());
    request_.target.assign(target.data(), target.size());
    request_.versionMajor = version / 10;
    request_.versionMinor = version % 10;
}

void RequestParser::on_field_impl(bhttp::field f, boost::beast::string_view name,
                                  boost::beast::string_view value, boost::beast::error_code&) {
    // Trailer fields of a chunked body are read and dropped.
    if (!inHeader_) return;
    std::string_view v(value.data(), value.size());
    request_.headers.add(std::string_view(name.data(), name.size()), v);
    switch (f) {
        case bhttp::field::host:
            ++hostCount_;
            break;
        case bhttp::field::content_length:
            hasContentLength_ = true;
            break;
        case bhttp::field::transfer_encoding:
            if (hasTransferEncoding_) transferEncoding_ += ',';
            transferEncoding_.append(v);
            hasTransferEncoding_ = true;
            break;
        case bhttp::field::expect:
            if (equalFold(trim(v), "100-continue")) expectContinue_ = true;
            break;
        case bhttp::field::connection:
            for (auto item : listItems(v)) {
                if (equalFold(item, "close")) connectionClose_ = true;
                if (equalFold(item, "keep-alive")) connectionKeepAlive_ = true;
            }
            break;
        default:
            break;
    }
}

std::size_t RequestParser::on_body_impl(boost::beast::string_view body, boost::beast::error_code&) {
    body_.append(body.data(), body.size());
    return body.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                              boost::beast::error_code&) {
    body_.append(body.data(), body.size());
    return body.size();
}

std::optional<Refusal> RequestParser::check() {
    Request& r = request_;
    if (r.versionMajor != 1) return Refusal{505, "505 HTTP Version Not Supported"};
    if (r.versionMinor >= 1) {
        if (hostCount_ == 0) return badRequest("missing required Host header");
        if (hostCount_ > 1) return badRequest("too many Host headers");
    }
    if (hasTransferEncoding_) {
        // A length given twice in two ways is how requests get smuggled.
        if (hasContentLength_) return badRequest();
        auto codings = listItems(transferEncoding_);
        size_t chunkedCount = 0;
        for (auto c : codings) {
            if (c.empty()) return badRequest();
            if (equalFold(c, "chunked")) ++chunkedCount;
        }
        // Without chunked last the body's end cannot be found: refuse, not guess.
        if (!equalFold(codings.back(), "chunked") || chunkedCount > 1) return badRequest();
        // Chunked framing under another coding: the framing is known, the coding is not.
        if (codings.size() > 1) return Refusal{501, "Unsupported transfer encoding"};
        chunked_ = true;
    }
    if (!splitTarget(r.method, r.target, r)) return badRequest();
    return std::nullopt;
}

std::optional<std::string> percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (;;) {
        auto percent = s.find('%');
        out.append(s.substr(0, percent));
        if (percent == std::string_view::npos) return out;
        if (percent + 2 >= s.size()) return std::nullopt;
        int hi = hexValue(s[percent + 1]), lo = hexValue(s[percent + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        s.remove_prefix(percent + 3);
    }
}

bool splitTarget(std::string_view method, std::string_view target, Request& out) {
    std::string_view rest;
    if (target == "*") {
        out.rawPath = "*";
        out.path = "*";
        out.rawQuery.clear();
        return true;
    }
    if (!target.empty() && target.front() == '/') {
        rest = target;
    } else {
        // Absolute form: scheme "://" authority, then path and query.
        size_t i = 0;
        while (i < target.size() && isSchemeChar(target[i], i == 0)) ++i;
        if (i > 0 && target.substr(i, 3) == "://") {
            auto afterAuthority = target.find_first_of("/?", i + 3);
            rest =
                afterAuthority == std::string_view::npos ? std::string_view() : target.substr(afterAuthority);
        } else if (method == "CONNECT" && !target.empty()) {
            // Authority form ("host:port") names no path at all.
            out.rawPath.clear();
            out.path.clear();
            out.rawQuery.clear();
            return true;
        } else {
            return false;
        }
    }
    auto q = rest.find('?');
    std::string_view rawPath = rest.substr(0, q);
    auto decoded = percentDecode(rawPath);
    if (!decoded) return false;
    out.rawPath.assign(rawPath);
    out.rawQuery.assign(q == std::string_view::npos ? std::string_view() : rest.substr(q + 1));
    out.path = std::move(*decoded);
    return true;
}

Refusal refusalFor(const boost::beast::error_code& ec, std::string_view input) {
    if (ec == bhttp::error::header_limit) return Refusal{431, "431 Request Header Fields Too Large"};
    // Beast reads only HTTP/1.0 and HTTP/1.1; another well-formed version
    // ("HTTP/2.0", "HTTP/0.9", "HTTP/1.2") is one this server does not speak.
    if (ec == bhttp::error::bad_version) {
        auto eol = input.find("\r\n");
        std::string_view line = input.substr(0, eol);
        auto sp = line.rfind(' ');
        std::string_view version = sp == std::string_view::npos ? line : line.substr(sp + 1);
        if (version.size() == 8 && version.substr(0, 5) == "HTTP/" && version[5] >= '0' &&
            version[5] <= '9' && version[6] == '.' && version[7] >= '0' && version[7] <= '9')
            return Refusal{505, "505 HTTP Version Not Supported"};
    }
    return badRequest();
}

}  // namespace scribrel::http
