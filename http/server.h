// The HTTP/1.x engine: binding the listening socket and serving connections
// on it, one coroutine per connection, with the framing rules of
// ResponseWriter.
#pragma once

#include <memory>
#include <string_view>

#include "error/result.h"
#include "http/handler.h"

namespace scribrel::http {

class Listener;  // a bound, listening TCP socket

// Binds a TCP listening socket at address, "host:port" as in "127.0.0.1:8080",
// "[::1]:8080" or ":8080" (every local address); a host name is resolved. The
// error text names the operation, the network, the address and the cause:
// "listen tcp 127.0.0.1:8080: bind: address already in use".
Result<std::shared_ptr<Listener>> listen(std::string_view address);

// Serves on the listener until accepting fails for good and returns that
// error. Every request that the engine does not refuse itself goes to handler.
Error serve(std::shared_ptr<Listener> listener, Handler handler);

}  // namespace scribrel::http
