#include "handlers/handlers.h"

#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "handlers/conditions.h"
#include "handlers/file_body.h"
#include "http/request_handler.h"
#include "json/reader.h"
#include "json/writer.h"
#include "storage/etag.h"
#include "threads/blocking_pool.h"

namespace scribrel::handlers {

namespace {

constexpr std::string_view kPrefix = "/api/files/";
constexpr std::string_view kSuffix = ".md";
constexpr std::string_view kNotFound = "file not found";
// Texts from this size on are escaped while the answer is sent. Below it the
// whole answer is made at once: two copies of a small text cost nothing, and
// one pass over it is quicker than counting and then escaping.
constexpr std::size_t kEscapeWhileSending = 64 * 1024;

// Runs a store call on the blocking pool. The result comes back through an
// optional because the pool's completion needs a default-constructible value
// and Result has none.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> onPool(F fn) {
    std::optional<std::invoke_result_t<F&>> out;
    co_await threads::offload([&] { out.emplace(fn()); });
    co_return std::move(*out);
}

// The body's members, in the order the reader is given their names.
constexpr std::size_t kNameField = 0;
constexpr std::size_t kContentField = 1;

// The decoded body of a create or an update.
struct FileRequest {
    std::string Name;
    std::string Content;
};

// Sends a finished JSON value: the content type (and the document's tag, when
// there is one) first, then the status, then the whole text in one write.
void sendJSON(http::ResponseWriter& w, int status, json::Writer& out, std::string_view etag = {}) {
    w.header().set("Content-Type", "application/json");
    if (!etag.empty()) w.header().set("ETag", etag);
    w.writeHeader(status);
    w.writeString(out.finish());
}

void sendErrorWithTag(http::ResponseWriter& w, int status, std::string_view message, std::string_view etag) {
    json::Writer out;
    out.beginObject();
    out.key("error");
    out.string(message);
    out.endObject();
    sendJSON(w, status, out, etag);
}

// The answer to a save or delete whose condition did not hold; the tag is
// the document's at the moment of the check (none when it does not exist).
void sendRefusal(http::ResponseWriter& w, const storage::Refusal& refusal) {
    sendErrorWithTag(w, 412,
                     refusal.verdict == storage::Verdict::kChanged ? "document changed" : "document exists",
                     refusal.etag);
}

// A FileResponse whose body is made while it is sent.
void sendFileBody(http::ResponseWriter& w, int status, std::unique_ptr<FileBody> body,
                  const std::string& etag) {
    w.header().set("Content-Type", "application/json");
    w.header().set("ETag", etag);
    w.writeHeader(status);
    w.writeSource(std::move(body));
}

// FileResponse: "name" always, "content" only when it is not empty; etag is
// the tag of the content as stored. A large text goes into the answer as it
// is and is escaped while it is sent, so that the answer never holds it twice.
void sendFile(http::ResponseWriter& w, int status, std::string_view name, std::string content,
              const std::string& etag) {
    if (content.size() >= kEscapeWhileSending) {
        sendFileBody(w, status, std::make_unique<FileBody>(name, std::move(content)), etag);
        return;
    }
    json::Writer out;
    out.beginObject();
    out.key("name");
    out.string(name);
    if (!content.empty()) {
        out.key("content");
        out.string(content);
    }
    out.endObject();
    sendJSON(w, status, out, etag);
}

// Reads the body piece by piece into a fresh FileRequest, stopping as soon as
// the first JSON value is complete; whatever follows it stays unread. On
// rejection the error holds the reason for the log.
boost::asio::awaitable<Result<FileRequest>> decodeBody(http::Request& r) {
    try {
        json::ObjectReader reader({"name", "content"});  // fields kNameField, kContentField
        auto state = json::ObjectReader::State::kNeedMore;
        while (state == json::ObjectReader::State::kNeedMore) {
            auto piece = co_await r.body->read();
            // A client that went away or sent a malformed chunk leaves the body unusable.
            if (!piece) co_return Fail(Error::wrap("failed to read request body", piece.error()));
            state = piece->empty() ? reader.finish() : reader.feed(*piece);
        }
        if (state == json::ObjectReader::State::kFailed) co_return Fail(Error(std::string(reader.error())));
        co_return FileRequest{std::move(reader.field(kNameField)), std::move(reader.field(kContentField))};
    } catch (const std::bad_alloc&) {
        // A body too large for memory fails its own request, not the process.
        co_return Fail(Error("request body too large for the memory available"));
    }
}

// What a create and an update answer and log differently.
struct SaveKind {
    int status;  // of the saved document's answer
    std::string_view logged;
    std::string_view answered;
};
constexpr SaveKind kCreate{201, "Failed to create file", "failed to create file"};
constexpr SaveKind kUpdate{200, "Failed to update file", "failed to update file"};

// The tail of a create and an update: the save under the request's
// conditions, then the saved document (content moves into the answer), the
// refusal, or a 500.
boost::asio::awaitable<void> saveAndAnswer(storage::Storage& storage, logging::Logger& log,
                                           http::ResponseWriter& w, http::Request& r, const std::string& name,
                                           std::string& content, const SaveKind& kind) {
    storage::Condition condition = conditionOf(r.headers);
    auto saved = co_await onPool([&] { return storage.Save(name, content, condition); });
    if (!saved) {
        log.error(kind.logged, {{"error", saved.error()}});
        sendError(w, 500, kind.answered);
        co_return;
    }
    if (*saved) {
        sendRefusal(w, **saved);
        co_return;
    }
    std::string etag = storage::etagOf(content);
    sendFile(w, kind.status, name, std::move(content), etag);
}

}  // namespace

std::unique_ptr<Handler> New(storage::Storage* storage, logging::Logger* log) {
    return std::make_unique<Handler>(storage, log);
}

void sendError(http::ResponseWriter& w, int status, std::string_view message) {
    sendErrorWithTag(w, status, message, {});
}

boost::asio::awaitable<void> Handler::FilesHandler(http::ResponseWriter& w, http::Request& r) {
    if (r.verb == http::Method::kGet) {
        co_await listFiles(w, r);
    } else if (r.verb == http::Method::kPost) {
        co_await createFile(w, r);
    } else {
        sendError(w, 405, "method not allowed");
    }
}

// Not a coroutine: a read answered at once returns an empty awaitable, as
// the engine's other answers given at once do. The name goes by value into
// what answers later (a coroutine's frame, or the read's pool part).
boost::asio::awaitable<void> Handler::FileHandler(http::ResponseWriter& w, http::Request& r) {
    std::string_view rest = r.path;
    if (rest.starts_with(kPrefix)) rest.remove_prefix(kPrefix.size());
    // Checked before the method, so that any method on /api/files/ gets this answer.
    if (rest.empty()) {
        sendError(w, 400, "filename required");
        return http::answered();
    }
    if (rest.ends_with(kSuffix)) rest.remove_suffix(kSuffix.size());
    std::string name(rest);

    if (r.verb == http::Method::kGet) return getFile(w, r, std::move(name));
    if (r.verb == http::Method::kPut) return updateFile(w, r, std::move(name));
    if (r.verb == http::Method::kDelete) return deleteFile(w, r, std::move(name));
    sendError(w, 405, "method not allowed");
    return http::answered();
}

boost::asio::awaitable<void> Handler::listFiles(http::ResponseWriter& w, http::Request&) {
    log_->debug("Handling list files request");
    std::shared_ptr<const Listing> listing = co_await listings_.list();
    if (!listing->names) {
        log_->error("Failed to list files", {{"error", listing->names.error()}});
        sendError(w, 500, "failed to list files");
        co_return;
    }
    w.header().set("Content-Type", "application/json");
    w.writeHeader(200);
    w.write(listing->json);
}

boost::asio::awaitable<void> Handler::createFile(http::ResponseWriter& w, http::Request& r) {
    log_->debug("Handling create file request");
    auto req = co_await decodeBody(r);
    if (!req) {
        log_->warn("Invalid request body", {{"error", req.error()}});
        sendError(w, 400, "invalid request body");
        co_return;
    }
    if (req->Name.empty()) {
        sendError(w, 400, "name is required");
        co_return;
    }
    co_await saveAndAnswer(*storage_, *log_, w, r, req->Name, req->Content, kCreate);
}

boost::asio::awaitable<void> Handler::getFile(http::ResponseWriter& w, http::Request& r, std::string name) {
    log_->debug("Handling get file request", {{"name", name}});
    // Most reads find the lock free and the document in the caches: read and
    // answered here, without the two thread hops of the pool.
    return threads::answerHereElseOnPool([this, &w, &r, name = std::move(name)](threads::Wait wait) {
        std::optional<Result<storage::Document>> content = storage_->read(name, wait, kEscapeWhileSending);
        if (!content) return false;
        answerRead(w, r, name, std::move(*content));
        return true;
    });
}

void Handler::answerRead(http::ResponseWriter& w, const http::Request& r, const std::string& name,
                         Result<storage::Document> content) {
    if (!content) {
        // Only the whole text means "missing"; a longer text that contains it is another failure.
        if (content.error().text() == kNotFound) {
            sendError(w, 404, kNotFound);
            return;
        }
        log_->error("Failed to get file", {{"error", content.error()}});
        sendError(w, 500, "failed to get file");
        return;
    }
    // A large document comes opened: read through once here for its tag and
    // its answer's length, and read again while the answer is sent.
    std::string etag;
    std::unique_ptr<FileBody> opened;
    if (auto* text = std::get_if<std::string>(&*content)) {
        etag = storage::etagOf(*text);
    } else {
        Result<FileBody::Opened> o =
            FileBody::open(name, std::get<storage::OpenDocument>(std::move(*content)));
        if (!o) {
            // The lines a read that fails in the store gives.
            log_->error("Failed to read file", {{"error", o.error()}, {"name", name}});
            log_->error("Failed to get file", {{"error", Error::wrap("failed to read file", o.error())}});
            sendError(w, 500, "failed to get file");
            return;
        }
        etag = std::move(o->etag);
        opened = std::move(o->body);
    }
    storage::Condition condition = conditionOf(r.headers);
    if (!condition.empty()) {
        switch (storage::evaluate(condition, etag)) {
            case storage::Verdict::kProceed:
                break;
            case storage::Verdict::kChanged:
                log_->warn("Read refused, document changed", {{"name", name}});
                sendErrorWithTag(w, 412, "document changed", etag);
                return;
            case storage::Verdict::kExists:
                // The client's copy is current: no body, and so no content type.
                w.header().set("ETag", etag);
                w.writeHeader(304);
                return;
        }
    }
    if (opened) {
        sendFileBody(w, 200, std::move(opened), etag);
        return;
    }
    sendFile(w, 200, name, std::get<std::string>(std::move(*content)), etag);
}

boost::asio::awaitable<void> Handler::updateFile(http::ResponseWriter& w, http::Request& r,
                                                 std::string name) {
    log_->debug("Handling update file request", {{"name", name}});
    auto req = co_await decodeBody(r);
    if (!req) {
        log_->warn("Invalid request body", {{"error", req.error()}});
        sendError(w, 400, "invalid request body");
        co_return;
    }
    // The path names the document; a "name" in the body is decoded and not used.
    co_await saveAndAnswer(*storage_, *log_, w, r, name, req->Content, kUpdate);
}

boost::asio::awaitable<void> Handler::deleteFile(http::ResponseWriter& w, http::Request& r,
                                                 std::string name) {
    log_->debug("Handling delete file request", {{"name", name}});
    storage::Condition condition = conditionOf(r.headers);
    auto deleted = co_await onPool([&] { return storage_->Delete(name, condition); });
    if (!deleted) {
        if (deleted.error().text() == kNotFound) {
            sendError(w, 404, kNotFound);
            co_return;
        }
        log_->error("Failed to delete file", {{"error", deleted.error()}});
        sendError(w, 500, "failed to delete file");
        co_return;
    }
    if (*deleted) {
        sendRefusal(w, **deleted);
        co_return;
    }
    // No body and so no content type.
    w.writeHeader(204);
}

}  // namespace scribrel::handlers
