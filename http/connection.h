// One connection: requests read one after another, each handed to the
// handler (or refused by the engine itself), the answers written in order,
// until either side ends the connection. A request answered without waiting
// is served by plain calls on the socket's event loop; a coroutine takes over
// only where something has to wait (the rest of a head, a body, a handler's
// own waits, a socket that does not take the whole answer). While the client
// is quiet the connection waits without a coroutine or a read buffer.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <string>
#include <string_view>

#include "http/request_handler.h"

namespace scribrel::http {

// Serves requests on socket (a connected stream socket: TCP, or a Unix
// socket pair for the fuzz target) with handler, which must outlive it. The
// coroutine ends once the connection is handed to the socket's event loop,
// where it lives on until either side ends it.
template <class Socket>
boost::asio::awaitable<void> serveConnection(Socket socket, const RequestHandler& handler);

// The diagnostic line for a handler that threw (the client gets a plain
// 500): "http: handler failed on GET /x: <what the exception says>".
std::string handlerFailureLine(std::string_view method, std::string_view target, std::exception_ptr failure);

}  // namespace scribrel::http
