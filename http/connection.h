// One connection: requests read one after another, each handed to the
// handler (or refused by the engine itself), the answers written in order,
// until either side ends the connection. While the client is quiet the
// connection waits without a coroutine or a read buffer; what it sends next
// is served by a coroutine started afresh on the socket's executor.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/request_handler.h"

namespace scribrel::http {

// Serves requests on socket (a connected stream socket: TCP, or a Unix
// socket pair for the fuzz target) with handler, which must outlive it. The
// coroutine ends when the connection does or first goes quiet; the
// connection itself lives on until then in the socket's event loop.
template <class Socket>
boost::asio::awaitable<void> serveConnection(Socket socket, const RequestHandler& handler);

}  // namespace scribrel::http
