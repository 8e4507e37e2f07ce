#include "threads/blocking_pool.h"

#include <algorithm>

#include "threads/cores.h"

namespace scribrel::threads {

unsigned blockingThreads() {
    // As many threads as cores (at least 4, so a few slow saves do not hold
    // up every read): more threads cost more in switches than they bring
    // (bench/README.md has the figures).
    static const unsigned threads = std::max(4u, static_cast<unsigned>(coresAllowed().size()));
    return threads;
}

boost::asio::thread_pool& blockingPool() {
    static boost::asio::thread_pool pool(blockingThreads());
    return pool;
}

}  // namespace scribrel::threads
