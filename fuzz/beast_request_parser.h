// The request reader as it was before the engine had a head parser of its
// own: a Beast parser that fills a Request as the header arrives and hands
// body bytes over as they come, and the engine's checks. Kept for the
// differential fuzz target (request_head_fuzz.cpp), which must find the new
// reader giving the same results as this one for every input.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/request_reader.h"
#include "http/target.h"
#include "http/tokens.h"

namespace scribrel::http::beast_reference {

namespace bhttp = boost::beast::http;

// Verbs without a case here become kOther; their text still reaches the request, because
// on_request_impl stores the method string as well.
inline Method methodFor(bhttp::verb verb) {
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

// Beast's basic_parser calls the on_*_impl hooks while its put() consumes input, and they gather
// the request and the facts check() judges. Nothing resets the counters and flags, so each request
// needs a new parser.
class RequestParser : public bhttp::basic_parser<true> {
public:
    explicit RequestParser(std::size_t headerLimit = kHeaderLimit) {
        header_limit(static_cast<std::uint32_t>(headerLimit));
        // Lifts Beast's default body limit, which would otherwise end large bodies with an error
        // of its own.
        body_limit(boost::none);
    }

    Request& request() { return request_; }
    const std::string& body() const { return body_; }
    // Called after each put() once body() has been used; otherwise the next piece would be
    // appended to bytes already seen.
    void clearBody() { body_.clear(); }
    bool chunked() const { return chunked_; }
    bool expectContinue() const { return expectContinue_; }
    bool connectionClose() const { return connectionClose_; }
    bool connectionKeepAlive() const { return connectionKeepAlive_; }

    // Call once the header is complete and before reading chunked(), which stays false until then.
    // The order decides which refusal wins: version, Host, transfer coding, then target. A 1.0
    // request may lack Host or repeat it.
    std::optional<Refusal> check() {
        Request& r = request_;
        if (r.versionMajor != 1) return Refusal{505, "505 HTTP Version Not Supported"};
        if (r.versionMinor >= 1) {
            if (hostCount_ == 0) return badRequest("missing required Host header");
            if (hostCount_ > 1) return badRequest("too many Host headers");
        }
        if (hasTransferEncoding_) {
            auto codings = listItems(transferEncoding_);
            size_t chunkedCount = 0;
            for (auto c : codings) {
                if (c.empty()) return badRequest();
                if (equalFold(c, "chunked")) ++chunkedCount;
            }
            // "chunked, gzip" and "chunked, chunked" end here with 400; "gzip, chunked" passes,
            // being well formed, and gets 501 on the next line.
            if (!equalFold(codings.back(), "chunked") || chunkedCount > 1) return badRequest();
            if (codings.size() > 1) return Refusal{501, "Unsupported transfer encoding"};
            chunked_ = true;
        }
        if (!splitTarget(r.verb, r.target, r)) return badRequest();
        return std::nullopt;
    }

private:
    static Refusal badRequest(const std::string& detail = {}) {
        return Refusal{400, detail.empty() ? "400 Bad Request" : "400 Bad Request: " + detail};
    }

    void on_request_impl(bhttp::verb verb, boost::beast::string_view method, boost::beast::string_view target,
                         int version, boost::beast::error_code&) override {
        // The views point into the caller's buffer, which may change after put() returns, so the
        // text is copied.
        request_.method.assign(method.data(), method.size());
        request_.verb = methodFor(verb);
        request_.target.assign(target.data(), target.size());
        // Beast packs the version into one number: 11 gives major 1 and minor 1.
        request_.versionMajor = version / 10;
        request_.versionMinor = version % 10;
    }
    // Pure virtual in the base, so it must exist, though a request parser has no status line to
    // report.
    void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
    void on_field_impl(bhttp::field f, boost::beast::string_view name, boost::beast::string_view value,
                       boost::beast::error_code&) override {
        // Trailer fields after a chunked body arrive through this hook too; skipping them keeps
        // the headers, Host count and flags as the header left them.
        if (!inHeader_) return;
        std::string_view v(value.data(), value.size());
        request_.headers.add(std::string_view(name.data(), name.size()), v);
        switch (f) {
            case bhttp::field::host:
                ++hostCount_;
                break;
            case bhttp::field::transfer_encoding:
                // Repeated fields form one list: "gzip" then "chunked" becomes "gzip,chunked".
                // Testing the flag, not the text, lets an empty first field still leave its comma.
                if (hasTransferEncoding_) transferEncoding_ += ',';
                transferEncoding_.append(v);
                hasTransferEncoding_ = true;
                break;
            case bhttp::field::expect:
                if (equalFold(trimOws(v), "100-continue")) expectContinue_ = true;
                break;
            case bhttp::field::connection:
                // Flags are only ever set, so "close, keep-alive", in one field or spread over
                // two, leaves both true.
                for (auto item : listItems(v)) {
                    if (equalFold(item, "close")) connectionClose_ = true;
                    if (equalFold(item, "keep-alive")) connectionKeepAlive_ = true;
                }
                break;
            default:
                break;
        }
    }
    void on_header_impl(boost::beast::error_code&) override { inHeader_ = false; }
    void on_body_init_impl(boost::optional<std::uint64_t> const&, boost::beast::error_code&) override {}
    std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code&) override {
        body_.append(body.data(), body.size());
        // Returning the full size tells the parser that every byte was taken.
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {}
    // Receives chunk data without its framing, so body() reads the same for chunked and plain
    // bodies.
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                   boost::beast::error_code&) override {
        body_.append(body.data(), body.size());
        return body.size();
    }
    void on_finish_impl(boost::beast::error_code&) override {}

    Request request_;
    std::string body_;
    std::string transferEncoding_;
    // A count, not a flag, because check() tells a missing Host from a repeated one.
    int hostCount_ = 0;
    bool hasTransferEncoding_ = false;
    bool chunked_ = false;
    bool expectContinue_ = false;
    bool connectionClose_ = false;
    bool connectionKeepAlive_ = false;
    bool inHeader_ = true;
};

}  // namespace scribrel::http::beast_reference
