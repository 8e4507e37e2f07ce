#include "tests/support/handler_call.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace scribrel::testing {

boost::asio::awaitable<Result<std::string_view>> StringBody::read() {
    size_t n = std::min(piece_, data_.size() - pos_);
    std::string_view v(data_.data() + pos_, n);
    pos_ += n;
    co_return v;
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

TestRequest::TestRequest(std::string method, std::string target, std::string bodyData)
    : body(std::move(bodyData)) {
    request.method = std::move(method);
    request.target = target;
    auto q = target.find('?');
    request.rawPath = target.substr(0, q);
    if (q != std::string::npos) request.rawQuery = target.substr(q + 1);
    for (size_t i = 0; i < request.rawPath.size(); ++i) {
        char c = request.rawPath[i];
        if (c == '%' && i + 2 < request.rawPath.size() && hexValue(request.rawPath[i + 1]) >= 0 &&
            hexValue(request.rawPath[i + 2]) >= 0) {
            request.path +=
                static_cast<char>(hexValue(request.rawPath[i + 1]) * 16 + hexValue(request.rawPath[i + 2]));
            i += 2;
        } else {
            request.path += c;
        }
    }
    request.headers.set("Host", "localhost");
    request.body = &body;
}

http::ResponseWriter call(const http::Handler& handler, http::Request& request) {
    http::ResponseWriter w;
    boost::asio::io_context io;
    boost::asio::co_spawn(io, handler(w, request), boost::asio::detached);
    io.run();
    return w;
}

std::string bodyText(const http::ResponseWriter& w) {
    std::string out;
    for (auto& piece : w.body())
        if (auto* s = std::get_if<std::string>(&piece)) out += *s;
    return out;
}

}  // namespace scribrel::testing
