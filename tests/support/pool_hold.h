// Keeping every thread of the blocking pool busy, so that a request which is
// answered meanwhile is known to have been answered without the pool, and
// one that needs the pool is known to wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

#include "http/request_handler.h"

namespace scribrel::testing {

class PoolHold {
public:
    // Returns once every pool thread is held.
    PoolHold();
    // Releases the pool (if release() has not).
    ~PoolHold();
    PoolHold(const PoolHold&) = delete;
    PoolHold& operator=(const PoolHold&) = delete;
    void release();

private:
    std::mutex m_;
    std::condition_variable cv_;
    unsigned started_ = 0;
    unsigned finished_ = 0;
    bool released_ = false;
};

// Runs (a copy of) handler on request on a thread of its own; the future is
// ready when the answer is complete. request must outlive the future.
std::future<http::ResponseWriter> callAsync(const http::RequestHandler& handler, http::Request& request);

// Whether f becomes ready within the bound: long enough for any answer that
// needs no pool, short enough for a test that expects it to wait.
template <class T>
bool readySoon(std::future<T>& f, std::chrono::milliseconds bound = std::chrono::milliseconds(2000)) {
    return f.wait_for(bound) == std::future_status::ready;
}

}  // namespace scribrel::testing
