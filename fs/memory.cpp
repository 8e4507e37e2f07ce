/*
 * Compares a requested size with the lowest ceiling found; a limit that is unset or unreadable
 * counts as UINT64_MAX and so drops out of the minimum.
 */
#include "fs/memory.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <algorithm>

namespace scribrel::fs {

namespace {

std::uint64_t limitOf(int resource) {
    struct rlimit rl;
    if (::getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return static_cast<std::uint64_t>(rl.rlim_cur);
}

}  // namespace

bool couldHold(std::uint64_t bytes) {
    std::uint64_t most = std::min(limitOf(RLIMIT_AS), limitOf(RLIMIT_DATA));
    struct sysinfo si;
    if (::sysinfo(&si) == 0) {
        std::uint64_t unit = si.mem_unit == 0 ? 1 : si.mem_unit;
        // Both totals count units: 1000 units of 4096 bytes make 4096000.
        std::uint64_t machine = (static_cast<std::uint64_t>(si.totalram) + si.totalswap) * unit;
        most = std::min(most, machine);
    }
    return bytes < most;
}

}  // namespace scribrel::fs
