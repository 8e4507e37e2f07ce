// A request handler: a coroutine that answers one request through the
// ResponseWriter. Handlers are long-lived objects (the route table holds them
// for the life of the process), so a coroutine may refer to what the handler
// object captured.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>

#include "http/request.h"
#include "http/response.h"

namespace scribrel::http {

using RequestHandler = std::function<boost::asio::awaitable<void>(ResponseWriter&, Request&)>;

// What a handler that answered at once returns: an empty awaitable (no
// coroutine is made for it), which whoever calls a handler checks with
// valid() before awaiting it. A layer that only passes the request on
// returns the next handler's awaitable itself, which saves a coroutine on
// every request.
boost::asio::awaitable<void> answered();

}  // namespace scribrel::http
