// The data directory's lock across processes: flock(2) on a descriptor of the
// directory itself, so that several processes serving one directory take
// turns at saves and deletes without a lock file of their own in it.
#pragma once

#include <string>
#include <utility>

#include "error/result.h"
#include "fs/fd.h"

namespace scribrel::storage {

class DirLock {
public:
    // Opens dir and waits until this process holds the lock alone. On
    // failure nothing is held, and the error says which call failed.
    static Result<DirLock> take(const std::string& dir);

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
