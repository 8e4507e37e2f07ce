// The durable save: the new content goes to a temporary file beside the
// document, is flushed, and replaces the document by a rename, after which the
// directory is flushed, so a failed or interrupted save keeps the old content.
// Failures read as the plain in-place write's would: the operation word and the
// document path, never the temporary name.
//
// The slow part runs before the store's lock and the commit under it:
//
//   PreparedSave p = prepareSave(docPath, name, content);
//   ... take the lock ...
//   Result<void> r = commitSave(docPath, name, p, content);
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"
#include "fs/fd.h"

namespace scribrel::storage {

// What the plain in-place write (open with create and truncate) would meet
// at the document path, following its symbolic links.
struct Target {
    int err = 0;       // the errno the plain open would fail with, or 0
    std::string path;  // the file finally written: the document path or where its links lead
    enum Kind { kMissing, kRegular, kSpecial } kind = kMissing;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

Target inspect(const std::string& docPath, std::string_view name);

// A temporary file beside the target; removed when dropped unless renamed.
struct Temp {
    fs::Fd dir;  // the target's directory
    bool dirSyncable = false;
    fs::Fd file;       // open until its content is written
    std::string name;  // inside dir; empty once renamed or removed
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;  // the temporary file's own attributes after the copy from the target
    uid_t uid = 0;
    gid_t gid = 0;

    Temp() = default;
    Temp(Temp&& o) noexcept = default;
    Temp& operator=(Temp&& o) noexcept;
    ~Temp() { discard(); }

    void discard();
    // Still the file written here (nobody removed or replaced it meanwhile).
    bool intact() const;
};

// Creates the temporary file beside target, with the target's owner and mode.
Result<Temp> prepareTemp(const std::string& docPath, const Target& target);

// Writes the whole content into the prepared file, flushes it to stable
// storage and closes it; on failure the file is removed.
Result<void> writeTemp(Temp& temp, const std::string& docPath, std::string_view content);

// What a save prepares before it takes the store's lock.
struct PreparedSave {
    Target before;
    // The temporary file, or why it could not be created; none when the
    // target was not one a rename may replace.
    std::optional<Result<Temp>> temp;
    Result<void> written;  // its content in place, or why not
};

PreparedSave prepareSave(const std::string& docPath, std::string_view name, std::string_view content);

// The part of a save that runs under the exclusive lock: check that what was
// prepared still fits, then rename it over the target and flush the directory.
Result<void> commitSave(const std::string& docPath, std::string_view name, PreparedSave& prepared,
                        std::string_view content);

// Removes temporary files that a save killed half-way left in the data directory.
void removeLeftovers(const std::string& dataDir);

}  // namespace scribrel::storage
