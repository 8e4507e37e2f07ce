// Full-text search: GET /api/search?q=QUERY answers the documents holding
// every term of the query, ignoring case and accents, with the lines where
// they occur. It reads its own folded copy of the documents (Corpus), made
// at the first search; nothing is done for it before that.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "http/request.h"
#include "http/response.h"
#include "logging/logger.h"
#include "search/corpus.h"

namespace scribrel::search {

class Search {
public:
    Search(std::string dataDir, logging::Logger* log) : corpus_(std::move(dataDir), log), log_(log) {}

    // /api/search: GET searches; any other method is refused.
    boost::asio::awaitable<void> SearchHandler(http::ResponseWriter& w, http::Request& r);

    Corpus& corpus() { return corpus_; }

private:
    Corpus corpus_;
    logging::Logger* log_;
};

std::unique_ptr<Search> New(std::string dataDir, logging::Logger* log);

// The answer's JSON text, with its final line feed.
std::string answerJson(std::string_view query, const Answer& answer);

}  // namespace scribrel::search
