// Every descriptor the engine closes, it closes once. A second close of the
// same number fails with EBADF when nothing took the number in between, so
// this executable wraps close(2) and counts those failures while connections
// come, go quiet, wake and leave. g++ 12 once closed a moved-from socket's
// descriptor twice when the owning value was a temporary in a co_await's
// operand; that closed whatever descriptor had taken the number meanwhile.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/http/test_server.h"
#include "tests/support/raw_http.h"

namespace {

std::atomic<int> failedCloses{0};

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the C library's name
extern "C" int close(int fd) {
    using Close = int (*)(int);
    static const Close real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
    int r = real(fd);
    if (r != 0 && errno == EBADF) failedCloses.fetch_add(1);
    return r;
}

namespace {

using namespace std::chrono_literals;
using scribrel::http::Request;
using scribrel::http::ResponseWriter;
using scribrel::testing::Connection;
using scribrel::testing::TestServer;

boost::asio::awaitable<void> small(ResponseWriter& w, Request&) {
    w.write("ok");
    co_return;
}

TEST(DescriptorTest, EachConnectionsDescriptorIsClosedOnce) {
    {
        TestServer server(small);
        const int before = failedCloses.load();
        for (int round = 0; round < 20; ++round) {
            std::vector<std::unique_ptr<Connection>> open;
            for (int i = 0; i < 10; ++i) {
                open.push_back(std::make_unique<Connection>("127.0.0.1", server.port()));
                open.back()->send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
                ASSERT_TRUE(open.back()->read());
            }
            // Quiet now: each connection waits without its coroutine; a
            // second request wakes a fresh one, then some leave mid-wait.
            std::this_thread::sleep_for(5ms);
            for (int i = 0; i < 10; ++i) {
                open[static_cast<size_t>(i)]->send("GET /b HTTP/1.1\r\nHost: x\r\n\r\n");
                ASSERT_TRUE(open[static_cast<size_t>(i)]->read());
            }
            for (int i = 0; i < 10; i += 2) open[static_cast<size_t>(i)].reset();
            open[1]->send("GET /c HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
            ASSERT_TRUE(open[1]->read());
            EXPECT_TRUE(open[1]->closedByPeer());
        }
        // The server's own closes of the connections left open happen when
        // it stops, below; give those it saw leave a moment.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(failedCloses.load(), before);
    }
    EXPECT_EQ(failedCloses.load(), 0);
}

}  // namespace
