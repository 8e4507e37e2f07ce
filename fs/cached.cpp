#include "fs/cached.h"

#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>

namespace scribrel::fs {

namespace {

Fd openat2Cached(int dirFd, const char* path, std::uint64_t flags) {
    struct open_how how {};
    how.flags = flags;
    how.resolve = RESOLVE_CACHED;
    return Fd(static_cast<int>(::syscall(SYS_openat2, dirFd, path, &how, sizeof how)));
}

}  // namespace

Fd openCached(const char* path, int dirFd) {
    return openat2Cached(dirFd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

Fd openCachedDirectory(const char* path) {
    return openat2Cached(AT_FDCWD, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

std::optional<std::string> readCached(const std::string& path, std::size_t limit) {
    Fd fd = openCached(path.c_str());
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > limit)
        return std::nullopt;
    // One byte more than the size: a file that grew meanwhile shows. The
    // buffer is read into as it is, not cleared first.
    std::string content;
    ssize_t got = -1;
    content.resize_and_overwrite(static_cast<std::size_t>(st.st_size) + 1, [&](char* p, std::size_t n) {
        struct iovec iov = {p, n};
        got = ::preadv2(fd.get(), &iov, 1, 0, RWF_NOWAIT);
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    });
    // A short read means the rest is not in the page cache (or the file
    // shrank under us): either way the ordinary read decides.
    if (got != static_cast<ssize_t>(st.st_size)) return std::nullopt;
    return content;
}

}  // namespace scribrel::fs
