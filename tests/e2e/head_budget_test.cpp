// The budget for unfinished request heads through the binary: a crowd of
// clients that stall in the middle of their heads loses its oldest members
// once the heads together pass the budget, while everyone else is served.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_lines.h"
#include "tests/support/process.h"
#include "tests/support/raw_http.h"
#include "tests/support/server_process.h"

namespace scribrel::testing {
namespace {

using namespace std::chrono_literals;

// The setting for the servers a test starts; the child takes the
// environment as it is when it starts.
class BudgetSetting {
public:
    explicit BudgetSetting(const char* value) { ::setenv("SCRIBRELD_HEAD_BUDGET", value, 1); }
    ~BudgetSetting() { ::unsetenv("SCRIBRELD_HEAD_BUDGET"); }
};

const std::string kHeadStart = "GET /api/health HTTP/1.1\r\nHost: x\r\n";

TEST(HeadBudgetTest, TheOldestStalledHeadsAreClosedAndEveryoneElseIsServed) {
    std::unique_ptr<ServerProcess> server;
    {
        BudgetSetting budget("1048576");
        server = std::make_unique<ServerProcess>();
    }
    const int port = server->port();
    // A keep-alive connection that finished its request first: the oldest
    // of all, and quiet, so it holds no head.
    Connection idle("127.0.0.1", port);
    idle.send(kHeadStart + "\r\n");
    ASSERT_TRUE(idle.read());

    // Each stalled client begins its head in turn, so that their heads
    // begin waiting in this order; then each sends most of a long field,
    // which together is several times the budget.
    constexpr std::size_t kStalled = 16;
    std::vector<std::unique_ptr<Connection>> stalled;
    for (std::size_t i = 0; i < kStalled; ++i) {
        stalled.push_back(std::make_unique<Connection>("127.0.0.1", port));
        stalled.back()->send(kHeadStart);
        std::this_thread::sleep_for(30ms);
    }
    const std::string pad = "X-Pad: " + std::string(200 * 1024, 'a');
    for (auto& c : stalled) {
        c->send(pad);
        std::this_thread::sleep_for(20ms);
    }

    // The oldest half is closed (no answer, just the end of the stream).
    for (std::size_t i = 0; i < kStalled / 2; ++i)
        EXPECT_TRUE(stalled[i]->closedByPeer()) << "stalled client " << i;
    // The youngest finishes its head and is answered.
    stalled.back()->send("\r\n\r\n");
    auto last = stalled.back()->read();
    ASSERT_TRUE(last) << server->log();
    EXPECT_EQ(last->status, 200);
    // So are a fresh client and the quiet keep-alive connection.
    auto fresh = request(port, "GET", "/api/health");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->body, "{\"status\":\"ok\"}\n");
    idle.send(kHeadStart + "\r\n");
    auto again = idle.read();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);

    // One warning for the whole burst, however many rounds of closing it took.
    std::vector<LogLine> warnings;
    for (const LogLine& l : parseLogLines(server->log()))
        if (l.msg == "Closing connections with unfinished requests") warnings.push_back(l);
    ASSERT_EQ(warnings.size(), 1u) << server->log();
    EXPECT_EQ(warnings[0].level, "warning");
    EXPECT_EQ(warnings[0].fields["budget"], "1048576");
}

TEST(HeadBudgetTest, ASettingThatIsNoByteCountFailsTheStart) {
    for (const char* value : {"", "abc", "0", "-1", "12k", "99999999999999999999999"}) {
        BudgetSetting budget(value);
        Finished f = run(SCRIBRELD_BINARY, {"--port", "0"}, ".");
        EXPECT_EQ(f.exitStatus, 1) << value;
        auto lines = parseLogLines(f.err);
        ASSERT_FALSE(lines.empty()) << value;
        EXPECT_EQ(lines.back().msg, "Server failed to start") << value;
        EXPECT_NE(lines.back().fields["error"].find("SCRIBRELD_HEAD_BUDGET"), std::string::npos) << f.err;
    }
}

}  // namespace
}  // namespace scribrel::testing
