// Earlier versions of documents and the documents deleted, kept in a
// directory of their own outside the data directory (layout.h says how).
//
// The store calls beforeChange under its own locks (the process's and the
// data directory's), before a save replaces a document or a delete removes
// it, so that two processes serving one data directory and one history
// directory take turns here too. A version is written as a document is
// saved: a temporary file beside it, flushed, renamed into place, and the
// directory flushed, all before the document changes. Nothing here fails a
// save: what cannot be kept is logged ("History not kept") and the save goes
// on.
//
// The reads (versions, version, trash) take no lock: every file they meet
// was complete before it got its name.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "logging/logger.h"
#include "versions/layout.h"

namespace scribrel::versions {

struct Version {
    std::string id;
    Time time;
    std::uint64_t size = 0;
    bool deletion = false;
};

struct KeptVersion {
    Version version;
    std::string content;
};

struct Trashed {
    std::string name;
    Version version;  // the one kept when it was deleted
};

// The document's current bytes as the store reads them; nothing when there
// is nothing a version could hold (no document, a directory, a pipe).
using CurrentBytes = std::function<Result<std::optional<std::string>>()>;
using Now = std::function<Time()>;

class History {
public:
    // now is the clock every decision reads (the system's when empty).
    History(std::string dir, logging::Logger* log, Now now = {});

    // Creates the directory and its missing parents (0755 under the umask).
    Result<void> create();
    // At start, under the data directory's lock: removes the temporary files
    // of writes that were cut short and applies retention to every document.
    void tidyAll();

    // Before a save of replacement (nullptr for a delete) changes name.
    // A save keeps the current bytes when they differ from replacement and
    // the newest version is older than kCoalesceWindow; a delete keeps them
    // always. Then applies retention to name when it kept one, and to one
    // other document.
    void beforeChange(std::string_view name, const CurrentBytes& current,
                      const std::string_view* replacement);

    // Newest first; empty for a document that has none.
    Result<std::vector<Version>> versions(std::string_view name) const;
    // Nothing for an id that names no version of name.
    Result<std::optional<KeptVersion>> version(std::string_view name, std::string_view id) const;
    // Each document whose newest deletion has a version and that does not
    // exist now, newest deletion first.
    Result<std::vector<Trashed>> trash(const std::function<bool(std::string_view name)>& exists) const;

    const std::string& dir() const { return dir_; }

private:
    Time now() const;
    std::string pathOf(std::string_view name) const;
    Result<void> keep(const std::string& sub, std::string_view bytes, bool deletion, Time at);
    // Removes what retention lets go in one document's subdirectory.
    void tidy(const std::string& sub, Time at, bool leftovers);
    void tidyAnother(Time at);

    std::string dir_;
    logging::Logger* log_;
    Now now_;

    // The documents still to tidy, one per change, listed again when done
    // (at most once per kRelistEvery).
    std::mutex sweepMu_;
    std::vector<std::string> sweep_;
    std::size_t sweepAt_ = 0;
    std::optional<Time> listedAt_;
};

// Where the names of valid documents stop fitting a file name: longer names,
// and names holding a zero byte, can have no versions.
bool canHaveVersions(std::string_view name);

}  // namespace scribrel::versions
