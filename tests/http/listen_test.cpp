// Binding: host:port forms, the wildcard, and the error texts.
#include "http/engine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/http/test_server.h"
#include "tests/support/raw_http.h"

namespace scribrel::http {
namespace {

// Binds ::1 with the port left at zero by the value-initialised address, so the kernel picks a
// free one and a port already in use cannot be the reason for false. The socket is closed whether
// or not the bind worked.
bool ipv6Loopback() {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

TEST(ListenTest, RefusedAddresses) {
    struct Case {
        const char* address;
        const char* error;
    } cases[] = {
        {"::1:8080", "listen tcp: address ::1:8080: too many colons in address"},
        {"127.0.0.1:70000", "listen tcp: address 70000: invalid port"},
        {"127.0.0.1:65536", "listen tcp: address 65536: invalid port"},
        {"127.0.0.1:-1", "listen tcp: address -1: invalid port"},
        {"127.0.0.1:http", "listen tcp: address http: invalid port"},
        {"127.0.0.1:99999999999999999999", "listen tcp: address 99999999999999999999: invalid port"},
        {"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
        {"[::1]", "listen tcp: address [::1]: missing port in address"},
        {"[::1:8080", "listen tcp: address [::1:8080: missing ']' in address"},
        {"[::1]:80:80", "listen tcp: address [::1]:80:80: too many colons in address"},
        {"a]:80", "listen tcp: address a]:80: unexpected ']' in address"},
    };
    for (auto& c : cases) {
        auto l = listen(c.address);
        ASSERT_FALSE(l) << c.address;
        EXPECT_EQ(l.error().text(), c.error);
    }
}

TEST(ListenTest, PortInUse) {
    auto first = listen("127.0.0.1:0");
    ASSERT_TRUE(first) << first.error().text();
    // Port 0 lets the kernel choose, and the number is read back to build the same address again.
    // first has to stay alive until the second attempt, since its socket is what keeps the port
    // taken.
    std::string address = "127.0.0.1:" + std::to_string((*first)->port());
    auto second = listen(address);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), "listen tcp " + address + ": bind: address already in use");
}

TEST(ListenTest, BoundForms) {
    auto v4 = listen("127.0.0.1:0");
    ASSERT_TRUE(v4) << v4.error().text();
    EXPECT_GT((*v4)->port(), 0);
    EXPECT_EQ((*v4)->address(), "127.0.0.1:" + std::to_string((*v4)->port()));

    // Names resolve (localhost comes from the hosts file) to the IPv4 address.
    auto named = listen("localhost:0");
    ASSERT_TRUE(named) << named.error().text();
    EXPECT_EQ((*named)->address(), "127.0.0.1:" + std::to_string((*named)->port()));

    // GTEST_SKIP returns from the test, so the IPv4 and name checks stand before it and still
    // count on a machine without IPv6.
    if (!ipv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
    auto v6 = listen("[::1]:0");
    ASSERT_TRUE(v6) << v6.error().text();
    EXPECT_EQ((*v6)->address(), "[::1]:" + std::to_string((*v6)->port()));
    auto busy = listen((*v6)->address());
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().text(), "listen tcp " + (*v6)->address() + ": bind: address already in use");
}

// With no host the address reads back as a colon and the port, and one listener answers both
// families. serve gets a thread of its own because it blocks until the listener is stopped, so
// stop has to come before join.
TEST(ListenTest, EmptyHostServesIPv4AndIPv6) {
    auto l = listen(":0");
    ASSERT_TRUE(l) << l.error().text();
    int port = (*l)->port();
    EXPECT_EQ((*l)->address(), ":" + std::to_string(port));
    // Serve it and reach it over both families.
    std::thread t([l = *l] {
        (void)serve(l, [](ResponseWriter& w, Request&) -> boost::asio::awaitable<void> {
            w.write("here");
            co_return;
        });
    });
    auto a = testing::request(port, "GET", "/");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->body, "here");
    if (ipv6Loopback()) {
        testing::Connection c("::1", port);
        c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        auto b = c.read();
        ASSERT_TRUE(b.has_value());
        EXPECT_EQ(b->body, "here");
    }
    (*l)->stop();
    t.join();
}

TEST(ListenTest, ServeEndsWhenStoppedAndClosesTheSocket) {
    auto l = listen("127.0.0.1:0");
    ASSERT_TRUE(l);
    int port = (*l)->port();
    Result<void> result;
    std::thread t([&] {
        result = serve(*l, [](ResponseWriter&, Request&) -> boost::asio::awaitable<void> { co_return; });
    });
    ASSERT_TRUE(testing::request(port, "GET", "/").has_value());
    (*l)->stop();
    // The thread writes result when serve returns, so it may be read only after the join. An
    // ordered stop also comes back as a failed Result, told apart by its text.
    t.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "http: Server closed");
    // The port is free again.
    auto again = listen("127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(again) << again.error().text();
}

}  // namespace
}  // namespace scribrel::http
