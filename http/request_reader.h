// Reading a request off the wire: a Beast parser that fills a Request as the
// header arrives and hands body bytes over as they come, and the checks the
// engine makes before any handler runs (version, Host, transfer coding,
// target form). Kept apart from the socket so it can be driven from a buffer.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"

namespace scribrel::http {

// The largest header block accepted: request line, fields and the blank line.
inline constexpr std::size_t kHeaderLimit = (std::size_t{1} << 20) + 4096;

// An answer the engine gives itself instead of calling the handler; the
// connection closes after it.
struct Refusal {
    int status = 400;
    std::string body;
};

class RequestParser : public boost::beast::http::basic_parser<true> {
public:
    RequestParser();

    // The request as parsed so far (method, target, version, headers).
    Request& request() { return request_; }

    // Body bytes parsed since the last clearBody().
    const std::string& body() const { return body_; }
    void clearBody() { body_.clear(); }

    bool chunked() const { return chunked_; }
    bool expectContinue() const { return expectContinue_; }
    // The Connection header named close / keep-alive.
    bool connectionClose() const { return connectionClose_; }
    bool connectionKeepAlive() const { return connectionKeepAlive_; }

    // After the header: the engine's checks and the split of the target.
    // nullopt when the request may go to the handler.
    std::optional<Refusal> check();

private:
    void on_request_impl(boost::beast::http::verb, boost::beast::string_view method,
                         boost::beast::string_view target, int version, boost::beast::error_code&) override;
    void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
    void on_field_impl(boost::beast::http::field, boost::beast::string_view name,
                       boost::beast::string_view value, boost::beast::error_code&) override;
    void on_header_impl(boost::beast::error_code&) override { inHeader_ = false; }
    void on_body_init_impl(boost::optional<std::uint64_t> const&, boost::beast::error_code&) override {}
    std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code&) override;
    void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                   boost::beast::error_code&) override;
    void on_finish_impl(boost::beast::error_code&) override {}

    Request request_;
    std::string body_;
    std::string transferEncoding_;  // every Transfer-Encoding value, comma-joined
    int hostCount_ = 0;
    bool hasTransferEncoding_ = false;
    bool chunked_ = false;
    bool expectContinue_ = false;
    bool connectionClose_ = false;
    bool connectionKeepAlive_ = false;
    bool inHeader_ = true;
};

// The refusal for a parse error reported by Beast on input (the unparsed
// start of the request).
Refusal refusalFor(const boost::beast::error_code& ec, std::string_view input);

}  // namespace scribrel::http
