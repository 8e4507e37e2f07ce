/*
 * Drives a request handler to completion within one function call. TestRequest splits the target
 * and points the request at its own body, call() runs the handler's coroutine on a local event
 * loop, and bodyText() joins the pieces of the answer.
 */
#include "tests/support/handler_call.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "http/target.h"

namespace scribrel::testing {

boost::asio::awaitable<Result<std::string_view>> StringBody::read() {
    // With a piece size of 4, "abcdef" is read as "abcd", then "ef", then empty views from there
    // on.
    size_t n = std::min(piece_, data_.size() - pos_);
    std::string_view v(data_.data() + pos_, n);
    pos_ += n;
    co_return v;
}

TestRequest::TestRequest(std::string method, std::string target, std::string bodyData)
    : body(std::move(bodyData)) {
    request.verb = http::methodOf(method);
    request.method = std::move(method);
    request.target = target;
    auto q = target.find('?');
    request.rawPath = target.substr(0, q);
    if (q != std::string::npos) request.rawQuery = target.substr(q + 1);
    // The target "/a%20b?x=1" gives rawPath "/a%20b", rawQuery "x=1" and path "/a b"; a path that
    // cannot be decoded is used raw.
    request.path = http::percentDecode(request.rawPath).value_or(request.rawPath);
    request.headers.set("Host", "localhost");
    // This points into the same object, so a copied TestRequest would still refer to the
    // original's body.
    request.body = &body;
}

http::ResponseWriter call(const http::RequestHandler& handler, http::Request& request) {
    http::ResponseWriter w;
    boost::asio::io_context io;
    // A handler that answered at once returns an empty awaitable.
    boost::asio::awaitable<void> answering = handler(w, request);
    if (answering.valid()) boost::asio::co_spawn(io, std::move(answering), boost::asio::detached);
    io.run();
    return w;
}

std::string bodyText(const http::ResponseWriter& w) {
    std::string out;
    for (auto& piece : w.body()) {
        if (auto* s = std::get_if<std::string>(&piece)) {
            out += *s;
        } else if (auto* source = std::get_if<std::unique_ptr<http::BodySource>>(&piece)) {
            while ((*source)->next(out)) {
            }
        }
    }
    return out;
}

}  // namespace scribrel::testing
