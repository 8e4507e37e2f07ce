/*
 * Shrinks the view by what each write(2) took, until nothing is left or an error ends the loop.
 */
#include "fs/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace scribrel::fs {

int writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        // Retrying a write that takes nothing could loop forever.
        if (n == 0) return EIO;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{fd, POLLOUT, 0};
            // revents goes unread: the next write reports any error.
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return errno;
            continue;
        }
        return errno;
    }
    return 0;
}

}  // namespace scribrel::fs
