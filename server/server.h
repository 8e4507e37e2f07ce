// The server: builds the store and the file API, initialises the store, holds
// the route table, the health probe and the static front end, wraps them in
// the cross-origin layer, binds the listen address and serves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "error/result.h"
#include "handlers/handlers.h"
#include "http/engine.h"
#include "http/request_handler.h"
#include "logging/logger.h"
#include "search/search.h"
#include "storage/storage.h"
#include "versions/handler.h"
#include "versions/history.h"

namespace scribrel::server {

class Server {
public:
    // Runs the server; returns only when something fails, with that error.
    Result<void> Start();
    // The cross-origin layer around next.
    http::RequestHandler corsMiddleware(http::RequestHandler next);

    std::string dataDir;
    // Where earlier versions and deleted documents are kept
    // (SCRIBRELD_HISTORY_DIR); empty: nowhere.
    std::string historyDir;
    std::string host;
    std::int64_t port = 0;
    logging::Logger* log = nullptr;
    std::unique_ptr<storage::Storage> storage;
    std::unique_ptr<handlers::Handler> handler;
    std::unique_ptr<search::Search> search;
    std::unique_ptr<versions::History> history;  // made by Start when historyDir is set
    std::unique_ptr<versions::Handler> historyHandler;
    std::string staticPath;
    std::shared_ptr<http::Listener> listener;
};

// Builds the server, its store, its file API and its search; touches nothing
// on disk.
std::unique_ptr<Server> New(std::string dataDir, std::string host, std::int64_t port, logging::Logger* log);

}  // namespace scribrel::server
