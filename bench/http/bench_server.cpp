// The engine serving the health answer (the same bytes scribreld sends for
// GET /api/health) on 127.0.0.1:<port>, for measuring the engine alone.
//   scribrel_http_bench_server <port> [threads] [loops|shared|unpinned]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/engine.h"
#include "http/router.h"

using namespace scribrel;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <port> [threads] [loops|shared|unpinned]\n", argv[0]);
        return 2;
    }
    http::EngineOptions options;
    if (argc > 2) options.threads = static_cast<unsigned>(std::atoi(argv[2]));
    // The mode word sets two switches: "shared" turns sharedLoop on and leaves pinThreads on,
    // "unpinned" turns both off, and "loops" or another word gives sharedLoop off with pinThreads
    // on. Without the word, the defaults of EngineOptions stand.
    if (argc > 3) options.sharedLoop = std::strcmp(argv[3], "shared") == 0;
    if (argc > 3) options.pinThreads = std::strcmp(argv[3], "unpinned") != 0;
    http::Router router;
    router.handle("/api/health", [](http::ResponseWriter& w, http::Request&) -> boost::asio::awaitable<void> {
        w.header().set("Access-Control-Allow-Origin", "*");
        w.header().set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
        w.header().set("Access-Control-Allow-Headers", "Content-Type");
        w.header().set("Content-Type", "application/json");
        // The line feed counts: the body is 16 bytes, 15 of JSON and one line feed.
        w.write("{\"status\":\"ok\"}\n");
        co_return;
    });
    auto listener = http::listen(std::string("127.0.0.1:") + argv[1]);
    if (!listener) {
        std::fprintf(stderr, "%s\n", listener.error().text().c_str());
        return 1;
    }
    // The router and the listener are locals of main and stay in scope for as long as serveWith
    // runs; once it returns, the exit code is 1 with or without an error.
    Result<void> served = http::serveWith(*listener, router.handler(), options);
    if (!served) std::fprintf(stderr, "%s\n", served.error().text().c_str());
    return 1;
}
