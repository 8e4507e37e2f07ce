#include "http/blocking.h"

#include <algorithm>
#include <thread>

namespace scribrel::http {

boost::asio::thread_pool& blockingPool() {
    // Threads here mostly wait (on the disk or the store's lock), so there are
    // more of them than cores.
    static boost::asio::thread_pool pool(std::max(8u, 4 * std::thread::hardware_concurrency()));
    return pool;
}

}  // namespace scribrel::http
