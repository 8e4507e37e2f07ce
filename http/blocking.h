// The blocking pool: file-system work and anything else that may wait runs
// here, so that a slow disk or a writer waiting for a lock never stalls the
// network threads.
//
//   auto content = co_await http::offload([&] { return storage.Get(name); });
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace scribrel::http {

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

}  // namespace scribrel::http
