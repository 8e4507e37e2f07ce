// Reading a request off the wire: the head parser fills a Request as the
// head arrives, a Beast parser hands the body's bytes over as they come, and
// the checks the engine makes before any handler runs (version, Host,
// transfer coding, target form). Kept apart from the socket so it can be
// driven from a buffer.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/request_parser.h"

namespace scribrel::http {

// An answer the engine gives itself instead of calling the handler; the
// connection closes after it.
struct Refusal {
    int status = 400;
    std::string body;
};

class RequestParser {
public:
    // headerLimit: see HeadParser (the engine's own measure of the whole
    // head uses kHeaderLimit).
    explicit RequestParser(std::size_t headerLimit = kHeaderLimit);

    // Parses the head, then the body, from what input holds; returns the
    // bytes used. ec is Beast's error for the same input:
    // boost::beast::http::error::need_more when more must come.
    std::size_t put(boost::asio::const_buffer input, boost::system::error_code& ec);
    bool headerDone() const { return head_.done(); }
    // The whole request, body included, has been parsed.
    bool done() const { return head_.done() && (!body_ || body_->is_done()); }
    // What is left of a body of a given length (nullopt without one).
    std::optional<std::uint64_t> contentLengthRemaining() const;

    // The request as parsed so far (method, target, version, headers).
    Request& request() { return head_.request(); }

    // Body bytes parsed since the last clearBody().
    const std::string& body() const { return bodyBytes_; }
    void clearBody() { bodyBytes_.clear(); }

    bool chunked() const { return chunked_; }
    bool expectContinue() const { return head_.expectContinue(); }
    // The Connection header named close / keep-alive.
    bool connectionClose() const { return head_.connectionClose(); }
    bool connectionKeepAlive() const { return head_.connectionKeepAlive(); }

    // After the header: the engine's checks and the split of the target.
    // nullopt when the request may go to the handler.
    std::optional<Refusal> check();

private:
    // The body after the head, read by Beast: the head's framing is handed
    // to it as a head of its own ("Content-Length: n" or "Transfer-Encoding:
    // chunked"), which leaves it in the state the request's head would.
    class BodyParser : public boost::beast::http::basic_parser<true> {
    public:
        explicit BodyParser(std::string& bytes) : bytes_(bytes) {}

    private:
        void on_request_impl(boost::beast::http::verb, boost::beast::string_view, boost::beast::string_view,
                             int, boost::beast::error_code&) override {}
        void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
        // Trailer fields of a chunked body are read and dropped.
        void on_field_impl(boost::beast::http::field, boost::beast::string_view, boost::beast::string_view,
                           boost::beast::error_code&) override {}
        void on_header_impl(boost::beast::error_code&) override {}
        void on_body_init_impl(boost::optional<std::uint64_t> const&, boost::beast::error_code&) override {}
        std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code&) override;
        void on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                                  boost::beast::error_code&) override {}
        std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                       boost::beast::error_code&) override;
        void on_finish_impl(boost::beast::error_code&) override {}

        std::string& bytes_;
    };

    void startBody();

    HeadParser head_;
    std::optional<BodyParser> body_;
    std::string bodyBytes_;
    bool chunked_ = false;
};

// The refusal for a parse error reported on input (the unparsed start of
// the request).
Refusal refusalFor(const boost::system::error_code& ec, std::string_view input);

}  // namespace scribrel::http
