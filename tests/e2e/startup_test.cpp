// Start-up as a user sees it from a shell: the log lines in both forms, and
// every way of failing to start.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <netinet/in.h>
#include <regex>

#include "tests/support/process.h"
#include "tests/support/raw_http.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace scribrel::testing {
namespace {

// The pattern itself contains a parenthesis followed by a quote, so the raw string needs a
// delimiter of its own. It accepts Z as well as an offset such as +02:00, whatever the machine's
// time zone.
const std::string kTime = R"re(time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)")re";

// Follows symbolic links, and takes any failure of stat for absence.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

TEST(StartupTest, LogsTheThreeStartLinesInOrderInPlainForm) {
    ServerProcess server;
    ASSERT_TRUE(server.process().waitForErr("Server starting"));
    std::string port = std::to_string(server.port());
    // regex_match has to cover the log from its first byte to its last, so an extra line, a
    // missing one or another order fails the test.
    std::regex want(kTime + " level=info msg=\"Starting server\" dataDir=./data host=127.0.0.1 port=" + port +
                    "\n" + kTime + " level=info msg=\"Initializing storage\" dataDir=./data\n" + kTime +
                    " level=info msg=\"Server starting\" address=\"127.0.0.1:" + port + "\"\n");
    EXPECT_TRUE(std::regex_match(server.log(), want)) << server.log();
    struct stat st;
    ASSERT_EQ(::stat((server.dir() / "data").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(StartupTest, LogsTheTerminalFormWhenStandardErrorIsATerminal) {
    TempDir dir;
    int port = freePort();
    Process p(SCRIBRELD_BINARY, {"--port", std::to_string(port)}, dir.path(), /*pty=*/true);
    ASSERT_TRUE(p.waitForErr("Server starting")) << p.err();
    ASSERT_TRUE(p.waitForErr("\n", std::chrono::seconds(5)));
    std::string log = p.err();
    // A pseudo-terminal turns "\n" into "\r\n".
    std::string first = log.substr(0, log.find("\r\n"));
    // "Starting server" has 15 characters and 29 spaces fill it up to 44 columns; one more space
    // ends the column and another begins the first field, 31 spaces in all.
    std::regex want(
        "\x1b\\[36mINFO\x1b\\[0m\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)\\] "
        "Starting server {29} "
        " \x1b\\[36mdataDir\x1b\\[0m=./data \x1b\\[36mhost\x1b\\[0m=127.0.0.1 \x1b\\[36mport\x1b\\[0m=" +
        std::to_string(port));
    EXPECT_TRUE(std::regex_match(first, want)) << first;
}

TEST(StartupTest, EscapesOddSettingsInTheLog) {
    TempDir dir;
    // Port -1 makes the program end by itself. The raw string below holds its backslashes as text:
    // the tab must be logged as the two characters \t and the byte ff as the four characters \xff.
    auto f = run(SCRIBRELD_BINARY, {"--data-dir", "my \"docs\"\t\xff", "--port", "-1"}, dir.path());
    EXPECT_EQ(f.exitStatus, 1);
    EXPECT_NE(f.err.find(R"(dataDir="my \"docs\"\t\xff")"), std::string::npos) << f.err;
}

// The name becomes part of the test's name, so it has to be unique and made of letters and digits.
struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    const char* errorField;  // what the fatal line's error field must hold
    bool serverStarting;     // whether "Server starting" precedes it
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class StartupFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartupFailureTest, EndsWithTheFatalLineAndStatusOne) {
    const FailureCase& c = GetParam();
    TempDir dir;
    // A regular file in the working directory, so that --data-dir file/data meets a path component
    // that is no directory.
    writeFile(dir / "file", "x");
    auto f = run(SCRIBRELD_BINARY, c.args, dir.path());
    EXPECT_EQ(f.exitStatus, 1) << f.err;
    // Looks from the last time= on, so the fatal line must be the last one logged. With no log
    // line at all, rfind gives npos and substr throws, which fails the test as well.
    std::string last = f.err.substr(f.err.rfind("time="));
    EXPECT_NE(last.find("level=fatal msg=\"Server failed to start\" error="), std::string::npos) << f.err;
    EXPECT_NE(last.find(c.errorField), std::string::npos) << f.err;
    // Failures of the data directory come before the address is announced, those of port and host
    // after it. The fatal line's own "Server failed to start" does not contain the text searched
    // for.
    EXPECT_EQ(f.err.find("Server starting") != std::string::npos, c.serverStarting) << f.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailureTest,
    ::testing::Values(FailureCase{"EmptyDataDir",
                                  {"--data-dir=", "--port", "0"},
                                  "failed to create data directory: mkdir : no such file or directory",
                                  false},
                      FailureCase{"DataDirUnderAFile",
                                  {"--data-dir", "file/data", "--port", "0"},
                                  "failed to create data directory: mkdir file: not a directory",
                                  false},
                      FailureCase{"PortAboveRange", {"--port", "70000"}, "invalid port", true},
                      FailureCase{"NegativePort", {"--port", "-1"}, "invalid port", true},
                      FailureCase{"UnbracketedIPv6", {"--host", "::1"}, "too many colons in address", true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(StartupTest, PortInUseIsAFatalBindError) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 from the zeroed struct lets the kernel choose a free port, which getsockname reads
    // back below.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // When both sides set SO_REUSEADDR, Linux lets two sockets share an address until one listens,
    // so bind alone might not provoke the error.
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::string port = std::to_string(ntohs(addr.sin_port));
    TempDir dir;
    auto f = run(SCRIBRELD_BINARY, {"--port", port}, dir.path());
    close(fd);
    EXPECT_EQ(f.exitStatus, 1);
    EXPECT_NE(f.err.find("msg=\"Server starting\" address=\"127.0.0.1:" + port + "\""), std::string::npos);
    EXPECT_NE(f.err.find("error=\"listen tcp 127.0.0.1:" + port + ": bind: address already in use\""),
              std::string::npos)
        << f.err;
}

TEST(StartupTest, BracketedIPv6HostListensOnTheIPv6Loopback) {
    // Binding to ::1 is the test for whether the machine has it.
    int probe = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    bool v6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (probe >= 0) close(probe);
    if (!v6) GTEST_SKIP() << "this machine has no IPv6 loopback";
    TempDir dir;
    int port = freePort();
    Process p(SCRIBRELD_BINARY, {"--host", "[::1]", "--port", std::to_string(port)}, dir.path());
    ASSERT_TRUE(p.waitForErr("address=\"[::1]:" + std::to_string(port) + "\"")) << p.err();
    std::optional<Answer> got;
    // The address is logged before the socket listens, so early connections may be refused. 200
    // tries with 10 ms after each failure wait about two seconds in all.
    for (int i = 0; i < 200 && !got; ++i) {
        try {
            Connection c("::1", port);
            c.send("GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n");
            got = c.read();
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
}

TEST(StartupTest, HelpAndFlagErrorsCreateNothingAndLogNothing) {
    for (auto args : std::vector<std::vector<std::string>>{{"-h"}, {"--bogus"}, {"--port"}}) {
        TempDir dir;
        auto f = run(SCRIBRELD_BINARY, args, dir.path());
        EXPECT_EQ(f.err.find("time="), std::string::npos) << f.err;
        EXPECT_FALSE(exists(dir / "data"));
    }
}

}  // namespace
}  // namespace scribrel::testing
