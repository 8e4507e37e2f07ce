// The blocking pool: file-system work and anything else that may wait runs
// here, so that a slow disk or a writer waiting for a lock never stalls the
// network threads. It serves the store and the static files' reads.
//
//   auto names = co_await threads::offload([&] { return storage.List(); });
//
// Work that can often be done at once, without waiting, tries that first
// on the calling thread and goes to the pool only when it would wait:
//
//   co_return co_await threads::hereElseOnPool([&](threads::Wait wait) {
//       return answer(wait);  // false: it would have had to wait, nothing done
//   });
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cassert>
#include <type_traits>
#include <utility>

namespace scribrel::threads {

// Whether the calling thread may wait (for the disk, for a lock).
enum class Wait {
    kMay,    // a thread of the blocking pool
    kNever,  // a network thread: decline instead of waiting
};

// The process's one blocking pool, created on first use.
boost::asio::thread_pool& blockingPool();
// How many threads it has: one per core the process may use, at least 4.
unsigned blockingThreads();

// Runs fn on the blocking pool and resumes the caller on its own executor
// with fn's result.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> offload(F fn) {
    using R = std::invoke_result_t<F&>;
    co_return co_await boost::asio::co_spawn(
        blockingPool(), [&fn]() -> boost::asio::awaitable<R> { co_return fn(); }, boost::asio::use_awaitable);
}

// fn(Wait::kMay) on the pool, after fn(Wait::kNever) declined.
template <class F>
boost::asio::awaitable<void> finishOnPool(F fn) {
    [[maybe_unused]] const bool done = co_await offload([&fn] { return fn(Wait::kMay); });
    assert(done);
}

// The one place that decides where a piece of work runs: fn(Wait::kNever)
// on the calling thread, which returns false when it would have had to wait
// (having done nothing that shows), and then fn(Wait::kMay) on the pool,
// which must finish it. The caller waits meanwhile, so whatever fn touches
// is touched by one thread at a time.
template <class F>
boost::asio::awaitable<void> hereElseOnPool(F fn) {
    if (fn(Wait::kNever)) co_return;
    co_await finishOnPool(std::move(fn));
}

// The same as hereElseOnPool for a request handler's answer, with
// fn(Wait::kNever) called at once: when it did the work, an empty awaitable,
// which the engine does not await (an answer given at once, as
// http::answered()); else the pool's part.
template <class F>
boost::asio::awaitable<void> answerHereElseOnPool(F fn) {
    if (fn(Wait::kNever)) return {};
    return finishOnPool(std::move(fn));
}

}  // namespace scribrel::threads
