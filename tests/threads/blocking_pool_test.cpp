// The blocking pool as a handler meets it.
#include "threads/blocking_pool.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <thread>

namespace scribrel::threads {
namespace {

namespace asio = boost::asio;

// The work must leave the network thread, and the caller must come back to it:
// a handler's request and writer are then only ever touched by that thread.
TEST(OffloadConcurrencyTest, WorkRunsOnThePoolAndTheCallerResumesOnItsOwnThread) {
    asio::io_context io;
    std::thread::id caller, worker, resumed;
    int result = 0;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            caller = std::this_thread::get_id();
            result = co_await offload([&] {
                worker = std::this_thread::get_id();
                return 42;
            });
            resumed = std::this_thread::get_id();
        },
        asio::detached);
    std::thread loop([&] { io.run(); });
    const std::thread::id network = loop.get_id();
    loop.join();
    EXPECT_EQ(result, 42);
    EXPECT_EQ(caller, network);
    EXPECT_NE(worker, std::thread::id());
    EXPECT_NE(worker, caller);
    EXPECT_EQ(resumed, caller);
}

// The network threads keep themselves to one core each, and the first of them
// to offload work makes the pool: its threads must still run on every core the
// process may use, or the listings of a busy server share one core.
TEST(OffloadTest, ThePoolRunsOnEveryCoreAlsoWhenMadeByAThreadKeptToOne) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "the process may use one core only";
    std::size_t first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);

    std::promise<cpu_set_t> seen;
    asio::post(blockingPool(), [&seen] {
        cpu_set_t s;
        CPU_ZERO(&s);
        ::sched_getaffinity(0, sizeof s, &s);
        seen.set_value(s);
    });
    cpu_set_t worker = seen.get_future().get();
    cpu_set_t own;
    ::sched_getaffinity(0, sizeof own, &own);
    ::sched_setaffinity(0, sizeof all, &all);

    EXPECT_TRUE(CPU_EQUAL(&worker, &all))
        << "a pool thread may use " << CPU_COUNT(&worker) << " of " << CPU_COUNT(&all) << " cores";
    EXPECT_TRUE(CPU_EQUAL(&own, &one)) << "the thread that made the pool keeps its own core";
}

}  // namespace
}  // namespace scribrel::threads
