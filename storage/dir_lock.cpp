#include "storage/dir_lock.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace scribrel::storage {

Result<DirLock> DirLock::take(const std::string& dir, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono_literals;
    if (dir.find('\0') != std::string::npos) return Fail(Error::sys("open", dir, EINVAL));
    fs::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return Fail(Error::sys("open", dir, errno));
    // flock has no time limit of its own: it is tried without waiting, and
    // again after a pause that grows up to a twentieth of a second.
    std::chrono::steady_clock::duration pause = 1ms;
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return DirLock(std::move(fd));
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return Fail(Error::sys("flock", dir, errno));
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return Fail(Error(std::string(kLockedElsewhere)));
        std::this_thread::sleep_for(std::min(pause, deadline - now));
        pause = std::min<std::chrono::steady_clock::duration>(pause * 2, 50ms);
    }
}

bool DirLock::hostLocal(long fsType) {
    return fsType == NFS_SUPER_MAGIC;
}

}  // namespace scribrel::storage
