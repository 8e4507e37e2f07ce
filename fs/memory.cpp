#include "fs/memory.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace scribrel::fs {

namespace {

std::uint64_t limitOf(int resource) {
    struct rlimit rl;
    if (::getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return static_cast<std::uint64_t>(rl.rlim_cur);
}

// A new block's pages cost a fault each the first time they are written (a
// few microseconds apiece on a virtual machine): a large document read into
// a fresh block pays about as much for that as for everything else.
struct Spares {
    std::mutex m;
    std::vector<std::string> kept;  // oldest first
    std::size_t bytes = 0;
};

Spares& spares() {
    static Spares s;
    return s;
}

}  // namespace

std::string spareBuffer(std::size_t bytes) {
    std::string found;
    if (bytes < kOwnMappingFrom) return found;
    Spares& s = spares();
    std::lock_guard l(s.m);
    auto best = s.kept.end();
    for (auto it = s.kept.begin(); it != s.kept.end(); ++it)
        if (it->capacity() >= bytes && (best == s.kept.end() || it->capacity() < best->capacity())) best = it;
    if (best == s.kept.end()) return found;
    found = std::move(*best);
    s.kept.erase(best);
    s.bytes -= found.capacity();
    found.clear();
    return found;
}

void keepBuffer(std::string&& text) {
    std::string mine = std::move(text);
    const std::size_t size = mine.capacity();
    if (size < kOwnMappingFrom || size > kSpareBuffers) return;
    std::vector<std::string> freed;  // unmapped after the lock is let go
    Spares& s = spares();
    std::lock_guard l(s.m);
    while (s.bytes + size > kSpareBuffers) {
        s.bytes -= s.kept.front().capacity();
        freed.push_back(std::move(s.kept.front()));
        s.kept.erase(s.kept.begin());
    }
    s.bytes += size;
    s.kept.push_back(std::move(mine));
}

bool couldHold(std::uint64_t bytes) {
    std::uint64_t most = std::min(limitOf(RLIMIT_AS), limitOf(RLIMIT_DATA));
    struct sysinfo si;
    if (::sysinfo(&si) == 0) {
        std::uint64_t unit = si.mem_unit == 0 ? 1 : si.mem_unit;
        std::uint64_t machine = (static_cast<std::uint64_t>(si.totalram) + si.totalswap) * unit;
        most = std::min(most, machine);
    }
    return bytes < most;
}

}  // namespace scribrel::fs
