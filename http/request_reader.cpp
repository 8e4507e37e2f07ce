#include "http/request_reader.h"
#include "http/tokens.h"

#include <boost/beast/http/error.hpp>
#include <vector>

#include "http/target.h"

namespace scribrel::http {

namespace bhttp = boost::beast::http;

namespace {

Refusal badRequest(const std::string& detail = {}) {
    return Refusal{400, detail.empty() ? "400 Bad Request" : "400 Bad Request: " + detail};
}

// The parser's verb as the handlers know it; the parser reads the method
// case-sensitively, so "get" is no GET.
Method methodFor(bhttp::verb verb) {
    switch (verb) {
        case bhttp::verb::get:
            return Method::kGet;
        case bhttp::verb::head:
            return Method::kHead;
        case bhttp::verb::post:
            return Method::kPost;
        case bhttp::verb::put:
            return Method::kPut;
        case bhttp::verb::delete_:
            return Method::kDelete;
        case bhttp::verb::options:
            return Method::kOptions;
        case bhttp::verb::connect:
            return Method::kConnect;
        default:
            return Method::kOther;
    }
}

}  // namespace

RequestParser::RequestParser() {
    header_limit(static_cast<std::uint32_t>(kHeaderLimit));
    body_limit(boost::none);
}

void RequestParser::on_request_impl(bhttp::verb verb, boost::beast::string_view method,
                                    boost::beast::string_view target, int version,
                                    boost::beast::error_code&) {
    request_.method.assign(method.data(), method.size());
    request_.verb = methodFor(verb);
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
        case bhttp::field::transfer_encoding:
            if (hasTransferEncoding_) transferEncoding_ += ',';
            transferEncoding_.append(v);
            hasTransferEncoding_ = true;
            break;
        case bhttp::field::expect:
            if (equalFold(trimOws(v), "100-continue")) expectContinue_ = true;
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
        // A Content-Length beside it (a length given twice in two ways, how
        // requests get smuggled) is refused all the same: by the parser when
        // chunked is among the codings, by the check of the last coding below
        // when it is not.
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
    if (!splitTarget(r.verb, r.target, r)) return badRequest();
    return std::nullopt;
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
