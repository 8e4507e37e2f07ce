#include "http/blocking.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace scribrel::http {

namespace {

// The cores the process may run on (its affinity mask), not all the
// machine has.
unsigned coresAllowed() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

}  // namespace

unsigned blockingThreads() {
    // As many threads as cores (at least 4, so a few slow saves do not hold
    // up every read). More threads cost more than they bring: with 4 per core
    // a 4 KiB document read over HTTP ran at 34,000/s, with 1 per core 58,000/s.
    static const unsigned threads = std::max(4u, coresAllowed());
    return threads;
}

boost::asio::thread_pool& blockingPool() {
    static boost::asio::thread_pool pool(blockingThreads());
    return pool;
}

}  // namespace scribrel::http
