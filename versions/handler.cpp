/*
 * Answers the history routes as JSON. Each handler first passes refused, then takes what it needs
 * from the request, runs the history's disk work on the blocking pool through onPool, and builds
 * the answer after it resumes. A failed read is logged and answered with 500, while the client is
 * told only a general message.
 */
#include "versions/handler.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "handlers/handlers.h"
#include "json/writer.h"
#include "storage/document_path.h"
#include "threads/blocking_pool.h"

namespace scribrel::versions {
namespace {

constexpr std::string_view kPrefix = "/api/history/";
constexpr std::string_view kSuffix = ".md";

// Carries fn's result back through a local optional, so the type needs no default constructor.
// Capturing by reference works because this coroutine's frame, holding fn and out, stays suspended
// until the pool has finished.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> onPool(F fn) {
    std::optional<std::invoke_result_t<F&>> out;
    co_await threads::offload([&] { out.emplace(fn()); });
    co_return std::move(*out);
}

// The header is set before the status is written, and the status before the body.
void sendJSON(http::ResponseWriter& w, json::Writer& out) {
    w.header().set("Content-Type", "application/json");
    w.writeHeader(200);
    w.writeString(out.finish());
}

// "id", "time" and "size" of a version, inside the caller's object.
void writeVersion(json::Writer& out, const Version& v) {
    out.key("id");
    out.string(v.id);
    out.key("time");
    out.string(rfc3339(v.time));
    out.key("size");
    out.number(v.size);
}

// Refuses what these routes never answer; true when it answered.
bool refused(http::ResponseWriter& w, const http::Request& r, const History* history) {
    // The method is checked first, so a POST gets 405 even where no history is kept.
    if (r.verb != http::Method::kGet) {
        handlers::sendError(w, 405, "method not allowed");
        return true;
    }
    if (!history) {
        handlers::sendError(w, 404, "history is not kept");
        return true;
    }
    return false;
}

}  // namespace

// Splits the path into name and id: "/api/history/notes.md/2026-12-21T10-00-00_000000Z" gives the
// name "notes" and the id after the slash; without a slash the versions are listed.
boost::asio::awaitable<void> Handler::HistoryHandler(http::ResponseWriter& w, http::Request& r) {
    if (refused(w, r, history_)) co_return;
    std::string_view rest = r.path;
    if (rest.starts_with(kPrefix)) rest.remove_prefix(kPrefix.size());
    // A name holds no "/", so the first one ends it.
    std::optional<std::string_view> id;
    if (std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
        // The id may be empty, as in "/api/history/notes/"; that still asks for one version, and
        // since no version has an empty id it ends in 404 instead of a list.
        id = rest.substr(slash + 1);
        rest = rest.substr(0, slash);
    }
    // Takes off one suffix at most, so a document called "a.md" is reached as "a.md.md".
    if (rest.ends_with(kSuffix)) rest.remove_suffix(kSuffix.size());
    std::string name(rest);
    // The name comes from the URL and later becomes part of a path, so it is checked before either
    // lookup.
    if (!storage::isValidFilename(name)) {
        handlers::sendError(w, 400, "invalid name");
        co_return;
    }
    // Both named here and passed by reference: a temporary that owns a
    // buffer in a co_await's operand is not safe with g++ 12.
    if (id) {
        const std::string versionId(*id);
        co_await getVersion(w, name, versionId);
    } else {
        co_await listVersions(w, name);
    }
}

// name is a reference into HistoryHandler's frame, which outlives the wait because that coroutine
// awaits this one.
boost::asio::awaitable<void> Handler::listVersions(http::ResponseWriter& w, const std::string& name) {
    auto versions = co_await onPool([&] { return history_->versions(name); });
    // Only a failed read ends here. A document without versions gives an empty list and is
    // answered with 200.
    if (!versions) {
        log_->error("Failed to read history", {{"error", versions.error()}, {"name", name}});
        handlers::sendError(w, 500, "failed to read history");
        co_return;
    }
    json::Writer out;
    out.beginObject();
    out.key("name");
    out.string(name);
    out.key("versions");
    out.beginArray();
    for (const Version& v : *versions) {
        out.beginObject();
        writeVersion(out, v);
        out.endObject();
    }
    out.endArray();
    out.endObject();
    sendJSON(w, out);
}

boost::asio::awaitable<void> Handler::getVersion(http::ResponseWriter& w, const std::string& name,
                                                 const std::string& id) {
    auto kept = co_await onPool([&] { return history_->version(name, id); });
    // The result has two layers: an error means the read failed (500), an empty optional that
    // there is no such version (404).
    if (!kept) {
        log_->error("Failed to read history", {{"error", kept.error()}, {"name", name}});
        handlers::sendError(w, 500, "failed to read history");
        co_return;
    }
    if (!*kept) {
        handlers::sendError(w, 404, "version not found");
        co_return;
    }
    json::Writer out;
    out.beginObject();
    out.key("name");
    out.string(name);
    out.key("id");
    out.string((*kept)->version.id);
    out.key("time");
    out.string(rfc3339((*kept)->version.time));
    out.key("content");
    out.string((*kept)->content);
    out.endObject();
    sendJSON(w, out);
}

boost::asio::awaitable<void> Handler::TrashHandler(http::ResponseWriter& w, http::Request& r) {
    if (refused(w, r, history_)) co_return;
    // Fetched before the wait and used by reference on the pool.
    const std::string& dataDir = storage_->dataDir();
    auto trashed = co_await onPool([&] {
        // The history knows only what was kept, so it asks back whether a document exists now; one
        // deleted and then created again is not listed. The check runs on the pool too, as lstat
        // may wait for the disk.
        return history_->trash([&](std::string_view name) {
            struct stat st;
            // lstat does not follow a symbolic link, so a dangling one still counts as present.
            // Any failure counts as absent.
            return ::lstat(storage::documentPath(dataDir, name).c_str(), &st) == 0;
        });
    });
    if (!trashed) {
        log_->error("Failed to read history", {{"error", trashed.error()}});
        handlers::sendError(w, 500, "failed to read history");
        co_return;
    }
    json::Writer out;
    out.beginObject();
    out.key("documents");
    out.beginArray();
    for (const Trashed& t : *trashed) {
        out.beginObject();
        out.key("name");
        out.string(t.name);
        writeVersion(out, t.version);
        out.endObject();
    }
    out.endArray();
    out.endObject();
    sendJSON(w, out);
}

}  // namespace scribrel::versions
