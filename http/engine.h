// Engine settings that serve() picks itself, open to benchmarks that compare
// threading layouts. The server uses serve() with the defaults.
#pragma once

#include <memory>

#include "http/handler.h"
#include "http/listen.h"

namespace scribrel::http {

struct EngineOptions {
    // Network threads; 0 means one per core this process may run on.
    unsigned threads = 0;
    // One event loop run by every thread instead of one loop per thread
    // (connections spread over them round-robin).
    bool sharedLoop = false;
    // With one loop per core, keep each loop's thread on its core.
    bool pinThreads = true;
};

Error serveWith(std::shared_ptr<Listener> listener, Handler handler, EngineOptions options);

// The line written to standard error before an accept is retried:
// "http: Accept error: <error>; retrying in 5ms" (without the date prefix).
std::string acceptRetryLine(const std::string& error, int pauseMs);

}  // namespace scribrel::http
