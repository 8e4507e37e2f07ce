#include "storage/dir_lock.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>

#include <cerrno>

namespace scribrel::storage {

Result<DirLock> DirLock::take(const std::string& dir) {
    if (dir.find('\0') != std::string::npos) return Fail(Error::sys("open", dir, EINVAL));
    fs::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return Fail(Error::sys("open", dir, errno));
    while (::flock(fd.get(), LOCK_EX) != 0)
        if (errno != EINTR) return Fail(Error::sys("flock", dir, errno));
    return DirLock(std::move(fd));
}

bool DirLock::hostLocal(long fsType) {
    return fsType == NFS_SUPER_MAGIC;
}

}  // namespace scribrel::storage
