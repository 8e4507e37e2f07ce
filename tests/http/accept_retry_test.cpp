// Running out of descriptors while accepting: the diagnostic line with its
// doubling pause, and service resuming once descriptors are free again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <regex>
#include <vector>

#include "http/engine.h"
#include "tests/support/raw_http.h"

namespace scribrel::http {
namespace {

TEST(AcceptRetryLineTest, PausesAreWrittenAsDurations) {
    EXPECT_EQ(acceptRetryLine("accept tcp 127.0.0.1:8080: accept4: too many open files", 5),
              "http: Accept error: accept tcp 127.0.0.1:8080: accept4: too many open files; retrying in 5ms");
    EXPECT_EQ(acceptRetryLine("e", 640), "http: Accept error: e; retrying in 640ms");
    EXPECT_EQ(acceptRetryLine("e", 1000), "http: Accept error: e; retrying in 1s");
}

// Reads what the child wrote to the pipe until it holds needle (or 10 s).
bool waitFor(int fd, std::string& seen, const std::string& needle) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find(needle) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<size_t>(n));
    }
    return true;
}

TEST(AcceptRetryTest, OutOfDescriptorsIsRetriedAndServiceResumes) {
    auto bound = listen("127.0.0.1:0");
    ASSERT_TRUE(bound) << bound.error().text();
    auto listener = *bound;
    int errPipe[2];
    ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(errPipe[1], 2);
        // Few descriptors: the event loop's own and a handful of connections.
        rlimit limit{24, 24};
        ::setrlimit(RLIMIT_NOFILE, &limit);
        (void)serveWith(
            listener,
            [](ResponseWriter& w, Request&) -> boost::asio::awaitable<void> {
                w.write("served");
                co_return;
            },
            EngineOptions{1, false});
        ::_exit(0);
    }
    ::close(errPipe[1]);
    int port = listener->port();
    listener.reset();

    // Connections the child accepts until it runs out; the rest wait in the backlog.
    std::vector<std::unique_ptr<testing::Connection>> held;
    std::string seen;
    std::string prefix = "http: Accept error: accept tcp 127.0.0.1:" + std::to_string(port) +
                         ": accept4: too many open files; retrying in ";
    for (int i = 0; i < 40; ++i) held.push_back(std::make_unique<testing::Connection>("127.0.0.1", port));
    EXPECT_TRUE(waitFor(errPipe[0], seen, prefix + "10ms\n")) << seen;

    std::regex line("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} " +
                    std::regex_replace(prefix, std::regex("[.]"), "\\.") + "5ms\n");
    EXPECT_TRUE(std::regex_search(seen, line)) << seen;
    EXPECT_EQ(seen.find(prefix + "5ms"), seen.rfind(prefix + "5ms"))
        << "the first pause is 5ms only once: " << seen;

    // Descriptors come free: the waiting connections and new ones are served.
    held.clear();
    auto a = testing::request(port, "GET", "/");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->body, "served");

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(errPipe[0]);
}

}  // namespace
}  // namespace scribrel::http
