#include "storage/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <variant>

#include "fs/cached.h"
#include "fs/directory.h"
#include "fs/fd.h"
#include "fs/memory.h"
#include "storage/document_path.h"
#include "storage/durable_save.h"
#include "storage/etag.h"

namespace scribrel::storage {
namespace {

// The start says it waits for another process's lock after this long.
constexpr std::chrono::seconds kStartWarning{1};

// Document files: "<name>.md" with any name, also an empty one.
bool isDocumentFile(std::string_view n) {
    return n.size() >= 3 && n.ends_with(".md");
}

// A regular file opened for reading. The open does not wait (a pipe would
// wait for a writer there, a device for whatever it waits for), and anything
// but a regular file is refused before its first read. A document larger
// than the process could ever hold (a sparse file of a terabyte) fails as a
// read, without trying, also when it is to be read in pieces: its answer
// would be more than any client could take.
Result<OpenDocument> openDocument(const std::string& path, std::string_view name) {
    if (int e = precheck(path, name)) return Fail(Error::sys("open", path, e));
    fs::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return Fail(Error::sys("open", path, errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Fail(Error::sys("read", path, errno));
    if (S_ISDIR(st.st_mode)) return Fail(Error::sys("read", path, EISDIR));
    if (!S_ISREG(st.st_mode)) return Fail(notRegularFile("read", path));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (!fs::couldHold(size + 1)) return Fail(Error::sys("read", path, ENOMEM));
    return OpenDocument{std::move(fd), size, path};
}

// The whole content of an open document; one that grows past what is free
// while it is read fails as a read too.
Result<std::string> readOpened(const OpenDocument& doc, const std::string& path) {
    try {
        // One spare byte so that the read which sees the end needs no growth.
        std::size_t room = doc.size > 0 ? static_cast<std::size_t>(doc.size) + 1 : 4096;
        std::string content;
        int failure = 0;
        bool ended = false;
        while (!ended && failure == 0) {
            std::size_t used = content.size();
            // The bytes are read into the room as they are, nothing cleared first.
            content.resize_and_overwrite(std::max(room, 2 * used), [&](char* p, std::size_t n) {
                while (used < n) {
                    ssize_t got = ::read(doc.fd.get(), p + used, n - used);
                    if (got < 0 && errno == EINTR) continue;
                    if (got < 0) failure = errno;
                    if (got <= 0) {
                        ended = true;
                        break;
                    }
                    used += static_cast<std::size_t>(got);
                }
                return used;
            });
        }
        if (failure != 0) return Fail(Error::sys("read", path, failure));
        return content;
    } catch (const std::bad_alloc&) {
        return Fail(Error::sys("read", path, ENOMEM));
    }
}

Result<std::string> readWhole(const std::string& path, std::string_view name) {
    Result<OpenDocument> doc = openDocument(path, name);
    if (!doc) return Fail(doc.error());
    return readOpened(*doc, path);
}

// The current entity-tag of the document at path: nothing when it does not
// exist, a failure when it cannot be read.
Result<std::optional<std::string>> currentTag(const std::string& path, std::string_view name) {
    Result<std::string> bytes = readWhole(path, name);
    if (bytes) return std::optional<std::string>(etagOf(*bytes));
    if (bytes.error().errnum() == ENOENT) return std::optional<std::string>();
    return Fail(bytes.error());
}

}  // namespace

bool isValidFilename(std::string_view name) {
    if (name.empty()) return false;
    if (name.find('/') != std::string_view::npos) return false;
    if (name.find('\\') != std::string_view::npos) return false;
    if (name.find("..") != std::string_view::npos) return false;
    return true;
}

Storage::Storage(std::string dataDir, logging::Logger* log) : dataDir_(std::move(dataDir)), log_(log) {}

std::unique_ptr<Storage> New(std::string dataDir, logging::Logger* log) {
    return std::make_unique<Storage>(std::move(dataDir), log);
}

Result<void> Storage::Init() {
    log_->info("Initializing storage", {{"dataDir", dataDir_}});
    Result<void> r = fs::makeDirectories(dataDir_);
    if (!r) {
        log_->error("Failed to create data directory", {{"error", r.error()}});
        return Fail(Error::wrap("failed to create data directory", r.error()));
    }
    if (struct statfs fs; ::statfs(dataDir_.c_str(), &fs) == 0 && DirLock::hostLocal(fs.f_type))
        log_->warn("Data directory on NFS, saves not locked across hosts", {{"dataDir", dataDir_}});
    // Not while another process commits a save it prepared. Where the lock
    // cannot be had at all (logged once, as for the saves), the leftovers go
    // all the same: a save whose temporary file went prepares it again. A
    // lock another process keeps fails the start, after a word at the first
    // second.
    const auto start = std::chrono::steady_clock::now();
    Result<DirTurn> turn = lockDir(start + kStartWarning);
    if (!turn && turn.error().text() == kLockedElsewhere) {
        log_->warn("Waiting for the data directory lock", {{"dataDir", dataDir_}});
        turn = lockDir(start + kDirLockPatience);
    }
    if (!turn) return Fail(turn.error());
    std::unique_lock lock(mu_);
    removeLeftovers(dataDir_);
    if (history_) history_->tidyAll();
    return {};
}

Result<Storage::DirTurn> Storage::lockDir(std::chrono::steady_clock::time_point deadline) {
    DirTurn turn{std::unique_lock<TimedLock>(saving_, deadline), std::nullopt};
    if (!turn.saving.owns_lock()) return Fail(Error(std::string(kLockedElsewhere)));
    const std::string& dir = dataDir_.empty() ? std::string(".") : dataDir_;
    Result<DirLock> l = DirLock::take(dir, deadline);
    if (l) {
        turn.dirLock.emplace(std::move(*l));
        return turn;
    }
    if (l.error().text() == kLockedElsewhere) return Fail(l.error());
    // A missing directory (or a file in its place) fails the operation
    // itself, with its own cause.
    int e = l.error().errnum();
    if (e != ENOENT && e != ENOTDIR && !dirLockRefusalLogged_.exchange(true))
        log_->warn("Saves not locked across processes", {{"error", l.error()}});
    return turn;
}

void Storage::keepVersion(const std::string& path, std::string_view name,
                          const std::string_view* replacement) {
    history_->beforeChange(
        name,
        [&]() -> Result<std::optional<std::string>> {
            Result<std::string> bytes = readWhole(path, name);
            if (bytes) return std::optional<std::string>(std::move(*bytes));
            // Nothing there, or nothing a version could hold (a directory, a
            // pipe or a device, which has no error number).
            int e = bytes.error().errnum();
            if (e == ENOENT || e == EISDIR || e == 0) return std::optional<std::string>();
            return Fail(bytes.error());
        },
        replacement);
}

Result<Names> Storage::List() {
    std::shared_lock lock(mu_);
    log_->debug("Listing all files");
    Result<std::vector<fs::DirEntry>> read = Fail(Error("not read"));
    std::vector<std::string> names;
    try {
        read = fs::readDirectory(dataDir_, isDocumentFile);
        if (read) {
            for (fs::DirEntry& e : *read) {
                if (e.type == fs::EntryType::kDirectory) continue;
                e.name.resize(e.name.size() - 3);
                names.push_back(std::move(e.name));
            }
        }
    } catch (const std::bad_alloc&) {
        // More names than memory for them fails the listing, not the process.
        read = Fail(Error::sys("readdir", dataDir_, ENOMEM));
    }
    if (!read) {
        log_->error("Failed to read data directory", {{"error", read.error()}});
        return Fail(Error::wrap("failed to read data directory", read.error()));
    }
    log_->debug("Listed files", {{"count", names.size()}});
    if (names.empty()) return Names{};
    return Names{std::move(names)};
}

std::optional<Result<std::string>> Storage::Get(std::string_view name, threads::Wait wait) {
    std::optional<Result<Document>> r = read(name, wait, UINT64_MAX);
    if (!r) return std::nullopt;
    if (!*r) return Result<std::string>(Fail(r->error()));
    return Result<std::string>(std::get<std::string>(std::move(**r)));
}

std::optional<Result<Document>> Storage::read(std::string_view name, threads::Wait wait,
                                              std::uint64_t openFrom) {
    if (wait == threads::Wait::kNever) {
        // Declines instead of waiting, and logs only an answer it gives, so
        // that a read that goes on with Wait::kMay logs its line once.
        if (!isValidFilename(name)) return std::nullopt;
        std::shared_lock lock(mu_, std::try_to_lock);
        if (!lock.owns_lock()) return std::nullopt;
        std::string path = documentPath(dataDir_, name);
        if (precheck(path, name)) return std::nullopt;
        std::optional<std::string> content = fs::readCached(path, kCachedReadLimit);
        if (!content) return std::nullopt;
        // Still under the lock, so it keeps its place among the writers' lines.
        log_->debug("Getting file", {{"name", name}});
        return Result<Document>(std::move(*content));
    }
    std::shared_lock lock(mu_);
    log_->debug("Getting file", {{"name", name}});
    if (!isValidFilename(name)) {
        log_->warn("Invalid filename", {{"name", name}});
        return Fail(Error("invalid filename"));
    }
    std::string path = documentPath(dataDir_, name);
    Result<Document> r = [&]() -> Result<Document> {
        Result<OpenDocument> doc = openDocument(path, name);
        if (!doc) return Fail(doc.error());
        if (doc->size >= openFrom) return Document(std::move(*doc));
        Result<std::string> text = readOpened(*doc, path);
        if (!text) return Fail(text.error());
        return Document(std::move(*text));
    }();
    if (!r) {
        if (r.error().errnum() == ENOENT) {
            log_->warn("File not found", {{"name", name}});
            return Fail(Error("file not found"));
        }
        log_->error("Failed to read file", {{"error", r.error()}, {"name", name}});
        return Fail(Error::wrap("failed to read file", r.error()));
    }
    return r;
}

Result<void> Storage::Save(std::string_view name, std::string_view content) {
    Result<Refused> r = Save(name, content, Condition{});
    if (!r) return Fail(r.error());
    return {};
}

Result<Refused> Storage::Save(std::string_view name, std::string_view content, const Condition& condition) {
    // Only what happens under the two locks (the data directory's, then this
    // process's exclusive lock) decides the outcome, and no other save or
    // delete, here or in another process, runs in between:
    // - the condition is checked there, against the bytes on disk (the old
    //   document is read and hashed once, there);
    // - the commit inspects the target again there, and makes the
    //   preparation again, still under the locks, when it no longer fits
    //   (the document replaced, its owner or mode changed, the temporary
    //   file removed or its write failed).
    // The temporary file is written and flushed before the locks only
    // because that is the slow part; it decides nothing, and a save the
    // condition refuses drops it unused. So callers see the same order of
    // events and outcomes as if the whole save held the locks.
    const bool valid = isValidFilename(name);
    const std::string docPath = valid ? documentPath(dataDir_, name) : std::string();
    PreparedSave prepared;
    if (valid) prepared = prepareSave(docPath, name, content);

    // The data directory's lock first, so that reads never wait behind a
    // save that waits for it.
    Result<DirTurn> turn = valid ? lockDir(std::chrono::steady_clock::now() + kDirLockPatience) : DirTurn{};
    std::unique_lock lock(mu_);
    log_->debug("Saving file", {{"name", name}});
    if (!valid) {
        log_->warn("Invalid filename", {{"name", name}});
        return Fail(Error("invalid filename"));
    }
    if (!turn) {
        log_->error("Failed to write file", {{"error", turn.error()}, {"name", name}});
        return Fail(Error::wrap("failed to write file", turn.error()));
    }
    if (!condition.empty()) {
        Result<std::optional<std::string>> tag = currentTag(docPath, name);
        if (!tag) {
            log_->error("Failed to write file", {{"error", tag.error()}, {"name", name}});
            return Fail(Error::wrap("failed to write file", tag.error()));
        }
        if (Verdict v = evaluate(condition, *tag); v != Verdict::kProceed) {
            log_->warn(
                v == Verdict::kChanged ? "Save refused, document changed" : "Save refused, document exists",
                {{"name", name}});
            return Refused(Refusal{v, tag->value_or("")});
        }
    }
    if (history_) keepVersion(docPath, name, &content);
    Result<void> r = commitSave(docPath, name, prepared, content);
    if (!r) {
        log_->error("Failed to write file", {{"error", r.error()}, {"name", name}});
        return Fail(Error::wrap("failed to write file", r.error()));
    }
    log_->info("File saved", {{"name", name}});
    return Refused();
}

Result<void> Storage::Delete(std::string_view name) {
    Result<Refused> r = Delete(name, Condition{});
    if (!r) return Fail(r.error());
    return {};
}

Result<Refused> Storage::Delete(std::string_view name, const Condition& condition) {
    const bool valid = isValidFilename(name);
    // The data directory's lock first, as for a save.
    Result<DirTurn> turn = valid ? lockDir(std::chrono::steady_clock::now() + kDirLockPatience) : DirTurn{};
    std::unique_lock lock(mu_);
    log_->debug("Deleting file", {{"name", name}});
    if (!valid) {
        log_->warn("Invalid filename", {{"name", name}});
        return Fail(Error("invalid filename"));
    }
    if (!turn) {
        log_->error("Failed to delete file", {{"error", turn.error()}, {"name", name}});
        return Fail(Error::wrap("failed to delete file", turn.error()));
    }
    std::string path = documentPath(dataDir_, name);
    Error cause;
    if (int e = precheck(path, name)) {
        cause = Error::sys("remove", path, e);
    } else {
        Result<std::optional<std::string>> tag = std::optional<std::string>();
        if (!condition.empty()) tag = currentTag(path, name);
        if (!tag) {
            log_->error("Failed to delete file", {{"error", tag.error()}, {"name", name}});
            return Fail(Error::wrap("failed to delete file", tag.error()));
        }
        // With no entry at all the removal below answers "not found", whatever
        // the condition; an entry with nothing to read (a dangling link) is
        // judged as a missing document.
        struct stat st;
        const bool judged = !condition.empty() && (*tag || ::lstat(path.c_str(), &st) == 0);
        if (Verdict v = judged ? evaluate(condition, *tag) : Verdict::kProceed; v != Verdict::kProceed) {
            log_->warn(v == Verdict::kChanged ? "Delete refused, document changed"
                                              : "Delete refused, document exists",
                       {{"name", name}});
            return Refused(Refusal{v, tag->value_or("")});
        }
        if (history_) keepVersion(path, name, nullptr);
        if (::unlink(path.c_str()) == 0) {
            log_->info("File deleted", {{"name", name}});
            return Refused();
        }
        int first = errno;
        if (::rmdir(path.c_str()) == 0) {
            log_->info("File deleted", {{"name", name}});
            return Refused();
        }
        int second = errno;
        cause = Error::sys("remove", path, second == ENOTDIR ? first : second);
    }
    if (cause.errnum() == ENOENT) {
        log_->warn("File not found for deletion", {{"name", name}});
        return Fail(Error("file not found"));
    }
    log_->error("Failed to delete file", {{"error", cause}, {"name", name}});
    return Fail(Error::wrap("failed to delete file", cause));
}

}  // namespace scribrel::storage
