// One connection: a coroutine that reads requests one after another, hands
// each to the handler (or refuses it itself) and writes the answers in
// order, until either side ends the connection.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/request_handler.h"

namespace scribrel::http {

// Serves requests on socket (a connected stream socket: TCP, or a Unix
// socket pair for the fuzz target) with handler, which must outlive it.
template <class Socket>
boost::asio::awaitable<void> serveConnection(Socket socket, const RequestHandler& handler);

}  // namespace scribrel::http
