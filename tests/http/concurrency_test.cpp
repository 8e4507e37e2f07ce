// Many connections at once, each with several requests, some of them
// handled on the blocking pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "http/router.h"
#include "tests/http/test_server.h"
#include "tests/support/raw_http.h"
#include "threads/blocking_pool.h"

namespace scribrel::http {
namespace {

TEST(EngineConcurrencyTest, ParallelKeepAliveConnectionsGetTheirOwnAnswers) {
    Router router;
    router.handle("/echo/", [](ResponseWriter& w, Request& r) -> boost::asio::awaitable<void> {
        std::string body;
        for (;;) {
            auto piece = co_await r.body->read();
            if (!piece || piece->empty()) break;
            body.append(*piece);
        }
        // Half of the answers are computed on the blocking pool.
        if (r.rawQuery == "pool") {
            // Named: g++ 12 copies a closure temporary held across co_await bytewise,
            // which breaks the string it captured.
            auto job = [body] { return body + "!"; };
            body = co_await threads::offload(std::move(job));
        }
        w.write(r.path + ":" + body);
    });
    testing::TestServer server(router.handler(), EngineOptions{4, false});

    constexpr int kClients = 32, kRequests = 25;
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            testing::Connection conn("127.0.0.1", server.port());
            for (int i = 0; i < kRequests; ++i) {
                std::string path = "/echo/" + std::to_string(c) + "/" + std::to_string(i);
                std::string body = std::string(static_cast<size_t>(i * 100), 'x') + std::to_string(c);
                bool pool = i % 2 == 0;
                conn.send("POST " + path + (pool ? "?pool" : "") +
                          " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body);
                auto a = conn.read();
                if (a && a->body == path + ":" + body + (pool ? "!" : "")) ++good;
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(good, kClients * kRequests);
}

TEST(EngineConcurrencyTest, SharedLoopServesTheSame) {
    testing::TestServer server(
        [](ResponseWriter& w, Request& r) -> boost::asio::awaitable<void> {
            w.write(r.path);
            co_return;
        },
        EngineOptions{4, true});
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 16; ++c) {
        clients.emplace_back([&, c] {
            testing::Connection conn("127.0.0.1", server.port());
            for (int i = 0; i < 20; ++i) {
                std::string path = "/" + std::to_string(c) + "/" + std::to_string(i);
                conn.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
                auto a = conn.read();
                if (a && a->body == path) ++good;
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(good, 16 * 20);
}

// Stopping the server while its connections are busy ends every one of
// them, including those served at that moment, those waiting for their turn
// to read their next request and those waiting for the socket; the
// sanitizer builds check that nothing of them outlives the event loops.
TEST(EngineConcurrencyTest, AServerStoppedUnderLoadEndsEveryConnection) {
    auto server = std::make_unique<testing::TestServer>(
        [](ResponseWriter& w, Request& r) -> boost::asio::awaitable<void> {
            w.write(r.path);
            co_return;
        },
        EngineOptions{2, false});
    const int port = server->port();
    std::atomic<int> answered{0};
    std::atomic<int> ended{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 16; ++c) {
        clients.emplace_back([&, c] {
            try {
                testing::Connection conn("127.0.0.1", port);
                // Bounded: the server stops long before.
                for (int i = 0; i < 100000; ++i) {
                    // Every fourth client sends two requests at once.
                    std::string one = "GET /" + std::to_string(c) + " HTTP/1.1\r\nHost: x\r\n\r\n";
                    conn.send(c % 4 == 0 ? one + one : one);
                    for (int k = 0; k < (c % 4 == 0 ? 2 : 1); ++k) {
                        if (!conn.read(false, std::chrono::seconds(5))) {
                            ++ended;
                            return;
                        }
                        ++answered;
                    }
                    // Some clients pause, so that their connections go quiet.
                    if (c % 3 == 0 && i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            } catch (const std::exception&) {
                ++ended;  // a send after the server had gone
            }
        });
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answered < 2000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(answered, 2000);
    server.reset();
    for (auto& t : clients) t.join();
    EXPECT_EQ(ended, 16);
}

}  // namespace
}  // namespace scribrel::http
