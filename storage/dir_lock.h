// The data directory's lock across processes: flock(2) on a descriptor of the
// directory itself, so that several processes serving one directory take
// turns at saves and deletes without a lock file of their own in it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "error/result.h"
#include "fs/fd.h"

namespace scribrel::storage {

// The failure of a take whose deadline passed while another process held
// the lock; it carries no error number.
inline constexpr std::string_view kLockedElsewhere = "data directory locked by another process";

// How long a save, a delete or the start waits for the lock at most.
inline constexpr std::chrono::seconds kDirLockPatience{10};

class DirLock {
public:
    // Opens dir and waits until this process holds the lock alone, at most
    // until deadline: then it fails with the text kLockedElsewhere. On any
    // failure nothing is held, and the error says which call failed.
    static Result<DirLock> take(const std::string& dir, std::chrono::steady_clock::time_point deadline);

    // Whether this lock, on a file system with the statfs magic number
    // fsType, is kept by each host alone: two hosts' processes on one shared
    // directory would then both hold it. So it is on NFS, whose client takes
    // no lock on the server for a directory's descriptor.
    static bool hostLocal(long fsType);

private:
    // Closing the descriptor (when the lock goes) releases the lock.
    explicit DirLock(fs::Fd fd) : fd_(std::move(fd)) {}
    fs::Fd fd_;
};

}  // namespace scribrel::storage
