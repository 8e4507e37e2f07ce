/*
 * Drives a request from raw bytes to a checked Request. RequestParser::put feeds the head parser
 * until the head is done; startBody then decides whether a body follows and, if so, sets up a
 * Beast parser that takes over every later put and appends to bodyBytes_. The put that finishes
 * the head stops there, so body bytes in the same input are not counted as used and must be put
 * again. check reads what the head parser gathered, so it belongs after the head is done. When put
 * fails with anything but need_more, refusalFor turns the error into the answer.
 */
#include "http/request_reader.h"
#include "http/tokens.h"

#include <algorithm>
#include <array>
#include <boost/beast/http/error.hpp>
#include <charconv>
#include <string>
#include <vector>

#include "http/target.h"

namespace scribrel::http {

namespace bhttp = boost::beast::http;

namespace {

Refusal badRequest(const std::string& detail = {}) {
    return Refusal{400, detail.empty() ? "400 Bad Request" : "400 Bad Request: " + detail};
}

// put calls this only for a real error, so kNone never decides the result. The switch has no
// default: an enumerator added without a case would come out as bad_transfer_encoding.
bhttp::error beastError(HeadError e) {
    switch (e) {
        case HeadError::kNeedMore:
            return bhttp::error::need_more;
        case HeadError::kOverLimit:
            return bhttp::error::header_limit;
        case HeadError::kBadMethod:
            return bhttp::error::bad_method;
        case HeadError::kBadTarget:
            return bhttp::error::bad_target;
        case HeadError::kBadVersion:
            return bhttp::error::bad_version;
        case HeadError::kBadLineEnding:
            return bhttp::error::bad_line_ending;
        case HeadError::kBadField:
            return bhttp::error::bad_field;
        case HeadError::kBadValue:
            return bhttp::error::bad_value;
        case HeadError::kBadContentLength:
            return bhttp::error::bad_content_length;
        case HeadError::kMultipleContentLength:
            return bhttp::error::multiple_content_length;
        case HeadError::kBadTransferEncoding:
        case HeadError::kNone:
            break;
    }
    return bhttp::error::bad_transfer_encoding;
}

}  // namespace

RequestParser::RequestParser(std::size_t headerLimit) : head_(headerLimit) {}

std::size_t RequestParser::put(boost::asio::const_buffer input, boost::system::error_code& ec) {
    if (body_) return body_->put(input, ec);
    // Reached only when no body parser was made: with the head done, the request was complete
    // without a body, and further input is not part of it.
    if (head_.done()) {
        // Beast's answer to a parser used past its message.
        ec = bhttp::error::stale_parser;
        return 0;
    }
    HeadError e = HeadError::kNone;
    std::size_t used = head_.put(static_cast<const char*>(input.data()), input.size(), e);
    if (e != HeadError::kNone) {
        ec = beastError(e);
        return used;
    }
    ec = {};
    startBody();
    return used;
}

void RequestParser::startBody() {
    std::optional<std::uint64_t> length = head_.contentLength();
    // A length of 0 needs no parser either: without body_, done() is true as soon as the head is.
    if (!head_.chunkedFraming() && (!length || *length == 0)) return;
    // The head Beast is given: the request line and the framing alone.
    std::array<char, 96> text;
    // The longest text fits the 96 bytes: 17 for this line, 16 for the field name, at most 20
    // digits of a 64-bit length and 4 for the line ends make 57. The chunked form takes 17 + 30 =
    // 47.
    std::string_view line = "POST / HTTP/1.1\r\n";
    std::string_view chunked = "Transfer-Encoding: chunked\r\n\r\n";
    std::string_view lengthName = "Content-Length: ";
    char* at = std::copy(line.begin(), line.end(), text.data());
    if (head_.chunkedFraming()) {
        at = std::copy(chunked.begin(), chunked.end(), at);
    } else {
        at = std::copy(lengthName.begin(), lengthName.end(), at);
        at = std::to_chars(at, text.data() + text.size(), *length).ptr;
        at = std::copy_n("\r\n\r\n", 4, at);
    }
    body_.emplace(bodyBytes_);
    body_->header_limit(static_cast<std::uint32_t>(kHeaderLimit));
    // Beast limits a request's body by default and checks a Content-Length against that limit
    // while it parses the head, so the limit has to be lifted before the put below. Bounding the
    // body is left to the caller, who can empty bodyBytes_ with clearBody between puts.
    body_->body_limit(boost::none);
    boost::system::error_code ec;
    body_->put(boost::asio::buffer(text.data(), static_cast<std::size_t>(at - text.data())), ec);
}

std::optional<std::uint64_t> RequestParser::contentLengthRemaining() const {
    if (body_) {
        auto remaining = body_->content_length_remaining();
        return remaining ? std::optional<std::uint64_t>(*remaining) : std::nullopt;
    }
    // Without a body parser this is the length the head gave, which stays 0 for a request with
    // "Content-Length: 0".
    return head_.contentLength();
}

std::size_t RequestParser::BodyParser::on_body_impl(boost::beast::string_view body,
                                                    boost::beast::error_code&) {
    bytes_.append(body.data(), body.size());
    // Returning the full size tells Beast that all of the piece was taken; a smaller count would
    // make it offer the rest again.
    return body.size();
}

// Called with chunk data alone, without the size lines, so bodyBytes_ holds the decoded body. One
// chunk may arrive over several calls.
std::size_t RequestParser::BodyParser::on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                                          boost::beast::error_code&) {
    bytes_.append(body.data(), body.size());
    return body.size();
}

std::optional<Refusal> RequestParser::check() {
    Request& r = head_.request();
    if (r.versionMajor != 1) return Refusal{505, "505 HTTP Version Not Supported"};
    // HTTP/1.0 does not require Host, so there neither a missing nor a repeated one is refused
    // here.
    if (r.versionMinor >= 1) {
        if (head_.hostCount() == 0) return badRequest("missing required Host header");
        if (head_.hostCount() > 1) return badRequest("too many Host headers");
    }
    if (head_.hasTransferEncoding()) {
        // A Content-Length beside it (a length given twice in two ways, how
        // requests get smuggled) is refused all the same: by the parser when
        // chunked is among the codings, by the check of the last coding below
        // when it is not.
        auto codings = listItems(head_.transferEncoding());
        // Traced: "gzip,chunked" ends in chunked, counts one and has two items, so it gets 501;
        // "chunked,gzip" and "chunked,chunked" get 400; "chunked" alone passes.
        size_t chunkedCount = 0;
        for (auto c : codings) {
            if (c.empty()) return badRequest();
            if (equalFold(c, "chunked")) ++chunkedCount;
        }
        // Without chunked last the body's end cannot be found: refuse, not guess.
        if (!equalFold(codings.back(), "chunked") || chunkedCount > 1) return badRequest();
        // Chunked framing under another coding: the framing is known, the coding is not.
        if (codings.size() > 1) return Refusal{501, "Unsupported transfer encoding"};
        // Set nowhere else, so chunked() stays false until check has accepted the coding.
        chunked_ = true;
    }
    if (!splitTarget(r.verb, r.target, r)) return badRequest();
    return std::nullopt;
}

Refusal refusalFor(const boost::system::error_code& ec, std::string_view input) {
    if (ec == bhttp::error::header_limit) return Refusal{431, "431 Request Header Fields Too Large"};
    // Beast reads only HTTP/1.0 and HTTP/1.1; another well-formed version
    // ("HTTP/2.0", "HTTP/0.9", "HTTP/1.2") is one this server does not speak.
    if (ec == bhttp::error::bad_version) {
        // input has to begin at the request line, as only its first line is looked at. "GET /
        // HTTP/2.0" yields "HTTP/2.0" after the last space and gets 505; "HTTP/2" has 6
        // characters, not 8, and falls through to 400.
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
