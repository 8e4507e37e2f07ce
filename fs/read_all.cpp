#include "fs/read_all.h"

#include <unistd.h>

#include <cerrno>

namespace scribrel::fs {

int readAll(int fd, std::string& out, std::size_t sizeHint) {
    // One byte past the hint, so that a file read to its expected size
    // needs no second buffer to see its end.
    out.resize(sizeHint + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == out.size()) out.resize(out.size() * 2);
        ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    out.resize(used);
    return 0;
}

}  // namespace scribrel::fs
