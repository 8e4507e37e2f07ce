/*
 * Reads and sets the calling thread's affinity mask through the Linux scheduler calls, where pid 0
 * means the calling thread; coresAllowed therefore answers a single core once pinTo has succeeded
 * on that thread.
 */
#include "threads/cores.h"

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <thread>

namespace scribrel::threads {

std::vector<int> coresAllowed() {
    std::vector<int> cores;
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (std::size_t c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) cores.push_back(static_cast<int>(c));
    if (cores.empty()) {
        // hardware_concurrency may answer 0 when the number is unknown, hence the floor of 1.
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned c = 0; c < n; ++c) cores.push_back(static_cast<int>(c));
    }
    return cores;
}

void pinTo(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<std::size_t>(core), &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

}  // namespace scribrel::threads
