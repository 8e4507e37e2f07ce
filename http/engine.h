// The HTTP/1.x engine's public face: binding the listening socket and serving
// connections on it, one coroutine per connection, with the framing rules of
// ResponseWriter.
//
//   auto listener = http::listen("127.0.0.1:8080");
//   if (!listener) return listener.error();
//   return http::serve(*listener, handler);
#pragma once

#include <memory>
#include <string>

#include "error/result.h"
#include "http/head_budget.h"
#include "http/listener.h"
#include "http/request_handler.h"
#include "logging/logger.h"

namespace scribrel::http {

// Serves on the listener until accepting fails for good, or the listener is
// stopped, and returns that failure ("http: Server closed" after a stop):
// it never returns success. Every request that the engine does not refuse
// itself goes to handler.
Result<void> serve(const std::shared_ptr<Listener>& listener, const RequestHandler& handler);

// Engine settings that serve() picks itself, open to benchmarks that compare
// threading layouts. The server uses serve() with the defaults.
struct EngineOptions {
    // Network threads; 0 means one per core this process may run on.
    unsigned threads = 0;
    // One event loop run by every thread instead of one loop per thread
    // (connections spread over them round-robin).
    bool sharedLoop = false;
    // With one loop per core, keep each loop's thread on its core.
    bool pinThreads = true;
    // The budget for unfinished request heads (head_budget.h), and the log
    // that hears when it closes connections (none when null).
    std::size_t headBudget = kDefaultHeadBudget;
    logging::Logger* log = nullptr;
};

Result<void> serveWith(const std::shared_ptr<Listener>& listener, const RequestHandler& handler,
                       EngineOptions options);

// The line written to standard error before an accept is retried:
// "http: Accept error: <error>; retrying in 5ms" (without the date prefix).
std::string acceptRetryLine(const std::string& error, int pauseMs);

}  // namespace scribrel::http
