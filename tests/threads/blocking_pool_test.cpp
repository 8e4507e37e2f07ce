// The blocking pool as a handler meets it.
#include "threads/blocking_pool.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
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

}  // namespace
}  // namespace scribrel::threads
