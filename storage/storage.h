// The document store: each document is the file <name>.md directly inside one
// data directory. One reader-writer lock, preferring writers, serialises the
// operations: List and Get share it, Init, Save and Delete hold it alone.
// A save writes a temporary file beside the document, flushes it and renames
// it over the document, so a failed or interrupted save keeps the old content.
//
// Saves and deletes also hold a lock on the data directory (DirLock) that
// other processes serving the same directory respect, so that a conditional
// save's check and write are one step for them too. They take it before the
// reader-writer lock and wait for it ten seconds at most, so that another
// process holding it can fail saves but never hold up reads. Reads need none: a save
// replaces a document by a rename, which they see whole or not at all.
//
// Only regular files (after following symbolic links) are read or written:
// a pipe or a device named like a document is refused, never opened in a way
// that could wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/result.h"
#include "fs/fd.h"
#include "logging/logger.h"
#include "storage/condition.h"
#include "storage/dir_lock.h"
#include "storage/rwlock.h"
#include "threads/blocking_pool.h"
#include "versions/history.h"

namespace scribrel::storage {

// The names of a listing; absent (std::nullopt) when no document qualifies
// and on failure, never an empty list.
using Names = std::optional<std::vector<std::string>>;

// A conditional save or delete that was not made, and the document's tag at
// the moment of the check (empty when the document does not exist).
struct Refusal {
    Verdict verdict;
    std::string etag;
};
using Refused = std::optional<Refusal>;

// A document opened for a read in pieces, and its length then. The
// descriptor keeps that version to its last byte: a save puts a new file in
// the document's place by a rename and never writes into the one it replaces.
struct OpenDocument {
    fs::Fd fd;
    std::uint64_t size = 0;
    std::string path;  // for the texts of failures
};

// What a read gives: the whole text, or the document opened.
using Document = std::variant<std::string, OpenDocument>;

class Storage {
public:
    Storage(std::string dataDir, logging::Logger* log);

    Result<void> Init();
    Result<Names> List();
    // A document's content. With Wait::kMay always an answer. With
    // Wait::kNever only for a document that can be read without waiting: the
    // shared lock free at once (no writer holds it or waits for it), the
    // document found through the kernel's caches, a regular file of at most
    // kCachedReadLimit bytes, all of them in the page cache; nothing, and
    // nothing logged, in every other case (a name the read refuses or a
    // failure included): the read with Wait::kMay, on a thread that may
    // wait, then answers.
    std::optional<Result<std::string>> Get(std::string_view name, threads::Wait wait);
    // The same, except that a document of openFrom bytes or more that a read
    // with Wait::kMay finds comes back opened instead of read; with
    // Wait::kNever it is always the text.
    std::optional<Result<Document>> read(std::string_view name, threads::Wait wait, std::uint64_t openFrom);
    Result<void> Save(std::string_view name, std::string_view content);
    Result<void> Delete(std::string_view name);
    // The same, made only when condition holds for the bytes on disk at the
    // moment of the write, checked under both locks; nothing when made.
    Result<Refused> Save(std::string_view name, std::string_view content, const Condition& condition);
    Result<Refused> Delete(std::string_view name, const Condition& condition);

    const std::string& dataDir() const { return dataDir_; }
    // Where saves and deletes keep the bytes they replace (none by default);
    // set before Init, which tidies it.
    void setHistory(versions::History* history) { history_ = history; }

private:
    // The data directory's lock, taken by at most one thread of this process
    // at a time (holding saving_, before the process's own lock, so that
    // reads never queue behind a save that waits for another process); it
    // waits until deadline at most, then fails with kLockedElsewhere.
    // Nothing where the lock cannot be had at all (then the process's own
    // lock alone serialises, and the first refusal is logged).
    struct DirTurn {
        std::unique_lock<TimedLock> saving;
        std::optional<DirLock> dirLock;
    };
    Result<DirTurn> lockDir(std::chrono::steady_clock::time_point deadline);
    // Hands the document at path to the history before a save of
    // replacement (nullptr for a delete) changes it; under both locks.
    void keepVersion(const std::string& path, std::string_view name, const std::string_view* replacement);

    std::string dataDir_;
    RwLock mu_;
    // Saves, deletes and the start of this process, in turn, while they take
    // the data directory's lock.
    TimedLock saving_;
    logging::Logger* log_;
    versions::History* history_ = nullptr;
    std::atomic<bool> dirLockRefusalLogged_ = false;
};

// The largest document a read that never waits takes: copying more would hold up the
// calling thread's other work for longer than a trip to another thread.
inline constexpr std::size_t kCachedReadLimit = 256 * 1024;

// Builds the store; touches nothing on disk.
std::unique_ptr<Storage> New(std::string dataDir, logging::Logger* log);

// The name rule: non-empty, no "/", no "\", no "..".
bool isValidFilename(std::string_view name);

}  // namespace scribrel::storage
