/*
 * Closes each held descriptor once, even after a failed close(2), when its number may be reused.
 */
#include "fs/fd.h"

#include <unistd.h>

#include <cerrno>

namespace scribrel::fs {

int Fd::close() {
    if (fd_ < 0) return EBADF;
    return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace scribrel::fs
