// Many connections at once, each with several requests, some of them
// handled on the blocking pool.
#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace scribrel::http
