// The file API: turns requests on /api/files and /api/files/<name> into store
// calls and JSON answers.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string_view>

#include "handlers/shared_listing.h"
#include "http/request.h"
#include "http/response.h"
#include "logging/logger.h"
#include "storage/storage.h"

namespace scribrel::handlers {

class Handler {
public:
    Handler(storage::Storage* storage, logging::Logger* log)
        : storage_(storage), log_(log), listings_(storage) {}

    // /api/files: GET lists, POST creates.
    boost::asio::awaitable<void> FilesHandler(http::ResponseWriter& w, http::Request& r);
    // /api/files/<name>: GET reads, PUT saves, DELETE deletes.
    boost::asio::awaitable<void> FileHandler(http::ResponseWriter& w, http::Request& r);

private:
    boost::asio::awaitable<void> listFiles(http::ResponseWriter& w, http::Request& r);
    boost::asio::awaitable<void> createFile(http::ResponseWriter& w, http::Request& r);
    // Each takes the document's name by value: it is kept by what answers
    // later.
    boost::asio::awaitable<void> getFile(http::ResponseWriter& w, http::Request& r, std::string name);
    // A read's answer: the document, 304, 412, 404 or 500.
    void answerRead(http::ResponseWriter& w, const http::Request& r, const std::string& name,
                    Result<storage::Document> content);
    boost::asio::awaitable<void> updateFile(http::ResponseWriter& w, http::Request& r, std::string name);
    boost::asio::awaitable<void> deleteFile(http::ResponseWriter& w, http::Request& r, std::string name);

    storage::Storage* storage_;
    logging::Logger* log_;
    SharedListing listings_;
};

std::unique_ptr<Handler> New(storage::Storage* storage, logging::Logger* log);

// Answers status with {"error":message}; logs nothing.
void sendError(http::ResponseWriter& w, int status, std::string_view message);

}  // namespace scribrel::handlers
