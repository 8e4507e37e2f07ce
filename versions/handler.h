// The history's routes: /api/history/<name> lists a document's versions,
// /api/history/<name>/<id> answers one of them, /api/trash the documents
// deleted. GET only; with no history kept, each answers 404.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "http/request.h"
#include "http/response.h"
#include "logging/logger.h"
#include "storage/storage.h"
#include "versions/history.h"

namespace scribrel::versions {

class Handler {
public:
    // history is null when none is kept.
    Handler(History* history, storage::Storage* storage, logging::Logger* log)
        : history_(history), storage_(storage), log_(log) {}

    boost::asio::awaitable<void> HistoryHandler(http::ResponseWriter& w, http::Request& r);
    boost::asio::awaitable<void> TrashHandler(http::ResponseWriter& w, http::Request& r);

private:
    boost::asio::awaitable<void> listVersions(http::ResponseWriter& w, const std::string& name);
    boost::asio::awaitable<void> getVersion(http::ResponseWriter& w, const std::string& name,
                                            const std::string& id);

    History* history_;
    storage::Storage* storage_;
    logging::Logger* log_;
};

}  // namespace scribrel::versions
