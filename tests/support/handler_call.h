// Calling a request handler directly, without a socket: the request body
// comes from a string (in pieces of a chosen size) and the answer is what the
// handler put into its ResponseWriter.
#pragma once

#include <string>

#include "http/request_handler.h"

namespace scribrel::testing {

class StringBody : public http::BodyReader {
public:
    explicit StringBody(std::string data, size_t piece = 1 << 20) : data_(std::move(data)), piece_(piece) {}
    boost::asio::awaitable<Result<std::string_view>> read() override;

private:
    std::string data_;
    size_t piece_;
    size_t pos_ = 0;
};

// A request for method and target (split into path, query and decoded path
// by simple percent-decoding) with body as its body.
struct TestRequest {
    TestRequest(std::string method, std::string target, std::string body = "");
    StringBody body;
    http::Request request;
};

// Runs handler on a private event loop until it is done.
http::ResponseWriter call(const http::RequestHandler& handler, http::Request& request);

// The collected body bytes of an answer: string pieces, and made pieces made
// to their end.
std::string bodyText(const http::ResponseWriter& w);

}  // namespace scribrel::testing
