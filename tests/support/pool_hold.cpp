/*
 * Occupies the blocking pool by posting one task per pool thread, each of which sleeps on the
 * condition variable until release() or its time limit.
 */
#include "tests/support/pool_hold.h"

#include <boost/asio/post.hpp>
#include <thread>

#include "tests/support/handler_call.h"
#include "threads/blocking_pool.h"

namespace scribrel::testing {

PoolHold::PoolHold() {
    const unsigned threads = threads::blockingThreads();
    for (unsigned i = 0; i < threads; ++i) {
        boost::asio::post(threads::blockingPool(), [this] {
            std::unique_lock l(m_);
            ++started_;
            cv_.notify_all();
            // Bounded, so that a failing test cannot leave the pool held for ever.
            cv_.wait_for(l, std::chrono::seconds(30), [&] { return released_; });
            ++finished_;
            cv_.notify_all();
        });
    }
    std::unique_lock l(m_);
    // A waiting task keeps its thread, so as many started tasks as threads means that none is left
    // over.
    cv_.wait(l, [&] { return started_ == threads; });
}

PoolHold::~PoolHold() {
    release();
    std::unique_lock l(m_);
    // The tasks use this object's mutex and counters, so it must outlive the last of them.
    cv_.wait(l, [&] { return finished_ == started_; });
}

void PoolHold::release() {
    std::lock_guard l(m_);
    released_ = true;
    cv_.notify_all();
}

std::future<http::ResponseWriter> callAsync(const http::RequestHandler& handler, http::Request& request) {
    // A future from std::async blocks in its destructor until the call has returned.
    return std::async(std::launch::async, [handler, &request] { return call(handler, request); });
}

}  // namespace scribrel::testing
