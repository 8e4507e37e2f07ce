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

using Handler = std::function<boost::asio::awaitable<void>(ResponseWriter&, Request&)>;

}  // namespace scribrel::http
