/*
 * Puts the server together and runs it. New builds the store, the file API and the search and
 * reads the history setting; Start then adds the history, initialises the store, registers the
 * routes and serves. A request passes the cross-origin layer first, then the router, which hands
 * it to a handler. The API routes hold raw pointers to objects the Server owns, so the Server must
 * outlive the serving.
 */
#include "server/server.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/router.h"
#include "http/static/file_server.h"
#include "json/writer.h"
#include "text/quote.h"
#include "versions/placement.h"

namespace scribrel::server {

namespace {

// The health probe: {"status":"ok"} for every method that reaches it.
// The answer never changes, so it is written once.
const std::string& healthBody() {
    static const std::string body = [] {
        json::Writer out;
        out.beginObject();
        out.key("status");
        out.string("ok");
        out.endObject();
        return out.finish();
    }();
    return body;
}

boost::asio::awaitable<void> health(http::ResponseWriter& w, http::Request&) {
    w.header().set("Content-Type", "application/json");
    w.write(healthBody());
    return http::answered();
}

// SCRIBRELD_HEAD_BUDGET: the budget for unfinished request heads in bytes
// (a positive decimal number); the default when it is not set.
Result<std::size_t> headBudgetSetting() {
    const char* text = std::getenv("SCRIBRELD_HEAD_BUDGET");
    if (text == nullptr) return http::kDefaultHeadBudget;
    std::string_view v(text);
    std::size_t bytes = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), bytes);
    // from_chars stops at the first character that is not a digit, so "64k" leaves end short of
    // the text's end and is refused; a number too large for size_t sets ec. A variable set to an
    // empty text is an error too, not the default.
    if (v.empty() || ec != std::errc() || end != v.data() + v.size() || bytes == 0)
        return Fail(Error("SCRIBRELD_HEAD_BUDGET " + text::quote(v) + ": not a positive number of bytes"));
    return bytes;
}

}  // namespace

std::unique_ptr<Server> New(std::string dataDir, std::string host, std::int64_t port, logging::Logger* log) {
    auto s = std::make_unique<Server>();
    s->storage = storage::New(dataDir, log);
    s->handler = handlers::New(s->storage.get(), log);
    s->search = search::New(dataDir, log);
    // dataDir is moved from only here, after the store and the search were given it; moved
    // earlier, it would reach them in an unspecified state.
    s->dataDir = std::move(dataDir);
    s->host = std::move(host);
    s->port = port;
    s->log = log;
    s->staticPath = "./static";
    // A variable set to an empty text leaves historyDir empty, which Start takes as no history.
    if (const char* history = std::getenv("SCRIBRELD_HISTORY_DIR")) s->historyDir = history;
    return s;
}

http::RequestHandler Server::corsMiddleware(http::RequestHandler next) {
    // The cross-origin fields, made once and copied into every answer.
    static const http::Headers kCrossOrigin = [] {
        http::Headers h;
        h.set("Access-Control-Allow-Origin", "*");
        h.set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
        h.set("Access-Control-Allow-Headers", "Content-Type");
        return h;
    }();
    return
        [next = std::move(next)](http::ResponseWriter& w, http::Request& r) -> boost::asio::awaitable<void> {
            // Set before next is called, so the fields are in place whichever handler answers.
            w.header().set(kCrossOrigin);
            // OPTIONS is answered here for every path and never reaches the router.
            if (r.verb == http::Method::kOptions) {
                w.writeHeader(200);
                return http::answered();
            }
            return next(w, r);
        };
}

Result<void> Server::Start() {
    if (!historyDir.empty()) {
        // Checked before create is called, so a refused placement stops the start first.
        if (auto placed = versions::checkPlacement(historyDir, dataDir); !placed) return Fail(placed.error());
        log->info("Initializing history", {{"historyDir", historyDir}});
        history = std::make_unique<versions::History>(historyDir, log);
        if (auto made = history->create(); !made) {
            log->error("Failed to create history directory", {{"error", made.error()}});
            return Fail(Error::wrap("failed to create history directory", made.error()));
        }
        // The store gets the history before Init runs; the pointer is borrowed, and the Server
        // keeps ownership.
        storage->setHistory(history.get());
    }
    if (auto init = storage->Init(); !init) return init;
    // Without a history directory the handler gets a null history, and the history and trash
    // routes below are registered all the same.
    historyHandler = std::make_unique<versions::Handler>(history.get(), storage.get(), log);

    http::Router router;
    handlers::Handler* h = handler.get();
    router.handle("/api/files",
                  [h](http::ResponseWriter& w, http::Request& r) { return h->FilesHandler(w, r); });
    router.handle("/api/files/",
                  [h](http::ResponseWriter& w, http::Request& r) { return h->FileHandler(w, r); });
    search::Search* found = search.get();
    router.handle("/api/search",
                  [found](http::ResponseWriter& w, http::Request& r) { return found->SearchHandler(w, r); });
    router.handle("/api/health", health);
    versions::Handler* hh = historyHandler.get();
    router.handle("/api/history/",
                  [hh](http::ResponseWriter& w, http::Request& r) { return hh->HistoryHandler(w, r); });
    router.handle("/api/trash",
                  [hh](http::ResponseWriter& w, http::Request& r) { return hh->TrashHandler(w, r); });
    router.handle("/", http::fileServer(staticPath));
    http::RequestHandler root = corsMiddleware(router.handler());

    http::EngineOptions options;
    options.log = log;
    // Read before the listen, so a malformed budget makes Start fail without the address being
    // bound.
    if (auto budget = headBudgetSetting(); budget)
        options.headBudget = *budget;
    else
        return Fail(budget.error());

    std::string address = host + ":" + std::to_string(port);
    log->info("Server starting", {{"address", address}});
    auto bound = http::listen(address);
    if (!bound) return Fail(bound.error());
    listener = *bound;
    return http::serveWith(listener, root, options);
}

}  // namespace scribrel::server
