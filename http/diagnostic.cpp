#include "http/diagnostic.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace scribrel::http {

void writeDiagnostic(std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
    std::string line(stamp, n);
    line += message;
    line += '\n';
    // One piece, so that lines of other writers do not cut into it.
    for (size_t off = 0; off < line.size();) {
        ssize_t w = ::write(2, line.data() + off, line.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        off += static_cast<size_t>(w);
    }
}

}  // namespace scribrel::http
