/*
 * Answers search requests over HTTP with JSON. SearchHandler checks the method, then extracts and
 * judges q, and sends a 4xx error at the first failure. A good query is searched and its answer
 * written out as JSON inside one offloaded call, after which the coroutine sends the body or a
 * 500. Successes and errors both leave through sendJson.
 */
#include "search/search.h"

#include <optional>
#include <utility>

#include "json/writer.h"
#include "search/query.h"
#include "threads/blocking_pool.h"

namespace scribrel::search {
namespace {

void sendJson(http::ResponseWriter& w, int status, std::string body) {
    w.header().set("Content-Type", "application/json");
    w.writeHeader(status);
    w.writeString(std::move(body));
}

void sendError(http::ResponseWriter& w, int status, std::string_view message) {
    std::string body = "{\"error\":";
    json::appendString(body, message);
    body += "}\n";
    sendJson(w, status, std::move(body));
}

}  // namespace

std::unique_ptr<Search> New(std::string dataDir, logging::Logger* log) {
    return std::make_unique<Search>(std::move(dataDir), log);
}

// The query is repeated as decoded, before any splitting. total is written apart from the list
// because it can exceed the results given, which stop at kMaxResults.
std::string answerJson(std::string_view query, const Answer& answer) {
    std::string out = "{\"query\":";
    json::appendString(out, query);
    out += ",\"total\":";
    out += std::to_string(answer.total);
    out += ",\"results\":[";
    for (std::size_t i = 0; i < answer.results.size(); ++i) {
        const Found& f = answer.results[i];
        if (i > 0) out += ',';
        out += "{\"name\":";
        json::appendString(out, f.name);
        out += ",\"matches\":[";
        for (std::size_t k = 0; k < f.matches.size(); ++k) {
            if (k > 0) out += ',';
            out += "{\"line\":";
            out += std::to_string(f.matches[k].line);
            out += ",\"text\":";
            json::appendString(out, f.matches[k].text);
            out += '}';
        }
        out += "]}";
    }
    out += "]}\n";
    return out;
}

boost::asio::awaitable<void> Search::SearchHandler(http::ResponseWriter& w, http::Request& r) {
    if (r.verb != http::Method::kGet) {
        sendError(w, 405, "method not allowed");
        co_return;
    }
    QueryValue q = queryParameter(r.rawQuery, "q");
    switch (judgeQuery(q)) {
        case QueryProblem::kRequired:
            sendError(w, 400, "query is required");
            co_return;
        case QueryProblem::kTooLong:
            sendError(w, 400, "query too long");
            co_return;
        case QueryProblem::kInvalid:
            sendError(w, 400, "invalid query");
            co_return;
        case QueryProblem::kNone:
            break;
    }
    // The value can be dereferenced from here on, since kNone is never returned for a missing one.
    log_->debug("Searching documents", {{"query", *q.value}});
    std::optional<Result<std::string>> body;
    // The search may wait for the disk, so it must not run on the network thread. The lambda
    // borrows q and body from the coroutine's frame, which stays alive while it is suspended here.
    co_await threads::offload([&] {
        Result<Answer> a = corpus_.search(splitQuery(*q.value));
        if (a)
            body.emplace(answerJson(*q.value, *a));
        else
            body.emplace(Fail(a.error()));
    });
    // This tests the Result inside the optional, not the optional, which both branches of the
    // lambda fill. The cause goes to the log, and the client gets a fixed message.
    if (!*body) {
        log_->error("Failed to search files", {{"error", body->error()}});
        sendError(w, 500, "failed to search files");
        co_return;
    }
    sendJson(w, 200, std::move(**body));
}

}  // namespace scribrel::search
