// The logger inside a real process: the form follows whether standard error
// (and only standard error) is a terminal, and fatal lines end the process.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace scribrel::logging {
namespace {

using scribrel::testing::Finished;
using scribrel::testing::Process;
using scribrel::testing::TempDir;

// Replaces the one timestamp of each line by TS; a terminal turns \n into \r\n, undone here.
std::string normalize(std::string s) {
    for (std::size_t at; (at = s.find("\r\n")) != std::string::npos;) s.replace(at, 2, "\n");
    for (std::size_t from = 0;;) {
        std::size_t open = s.find("time=\"", from), bracket = s.find("\x1b[0m[", from);
        std::size_t at = std::min(open == std::string::npos ? open : open + 6,
                                  bracket == std::string::npos ? bracket : bracket + 5);
        if (at == std::string::npos) break;
        std::size_t end = s.find_first_of("\"]", at);
        s.replace(at, end - at, "TS");
        from = at + 2;
    }
    return s;
}

Finished runProbe(const std::string& mode, bool ptyOnStderr) {
    TempDir dir;
    Process p(LOG_PROBE_BINARY, {mode}, dir.path(), ptyOnStderr);
    return p.wait();
}

const std::string kPlainStartup =
    "time=\"TS\" level=info msg=\"Starting server\" dataDir=./data host=127.0.0.1 port=8080\n";
const std::string kTerminalStartup = "\x1b[36mINFO\x1b[0m[TS] Starting server" + std::string(29, ' ') + " " +
                                     " \x1b[36mdataDir\x1b[0m=./data \x1b[36mhost\x1b[0m=127.0.0.1"
                                     " \x1b[36mport\x1b[0m=8080\n";

TEST(LoggerProcessTest, FormFollowsStandardErrorOnly) {
    struct {
        const char* mode;
        bool pty;
        bool onStdout;  // where the probe's logger writes
        std::string expected;
    } cases[] = {
        {"stderr", false, false, kPlainStartup},
        {"stderr", true, false, kTerminalStartup},
        // A logger on standard output still asks standard error.
        {"stdout", false, true, kPlainStartup},
        {"stdout", true, true, kTerminalStartup},
        // A logger writing to a terminal, with standard error a pipe, stays plain.
        {"pty", false, true, kPlainStartup},
    };
    for (const auto& c : cases) {
        Finished f = runProbe(c.mode, c.pty);
        EXPECT_EQ(f.exitStatus, 0) << c.mode;
        EXPECT_EQ(normalize(c.onStdout ? f.out : f.err), c.expected)
            << c.mode << (c.pty ? " under a pty" : "");
        EXPECT_EQ(c.onStdout ? f.err : f.out, "") << c.mode;
    }
}

TEST(LoggerProcessTest, FormIsChosenOncePerConfiguration) {
    Finished f = runProbe("once", true);
    EXPECT_EQ(f.exitStatus, 0);
    EXPECT_EQ(normalize(f.out), "\x1b[36mINFO\x1b[0m[TS] First" + std::string(39, ' ') + " \n" +
                                    "\x1b[36mINFO\x1b[0m[TS] Second" + std::string(38, ' ') + " \n" +
                                    "time=\"TS\" level=info msg=Third\n");
}

TEST(LoggerProcessTest, FatalLineIsWrittenThenTheProcessExitsWithOne) {
    const std::string fatalPlain =
        "time=\"TS\" level=fatal msg=\"Server failed to start\" "
        "error=\"listen tcp 127.0.0.1:1: bind: permission denied\"\n";
    const std::string fatalTerminal =
        "\x1b[31mFATA\x1b[0m[TS] Server failed to start" + std::string(22, ' ') + " " +
        " \x1b[31merror\x1b[0m=\"listen tcp 127.0.0.1:1: bind: permission denied\"\n";
    struct {
        const char* mode;
        bool pty;
        std::string expected;
    } cases[] = {
        {"fatal", false, kPlainStartup + fatalPlain},
        {"fatal", true, kTerminalStartup + fatalTerminal},
        // With the fatal level filtered out there is no line, but the process still ends.
        {"fatal-silenced", false, kPlainStartup},
    };
    for (const auto& c : cases) {
        Finished f = runProbe(c.mode, c.pty);
        EXPECT_EQ(f.exitStatus, 1) << c.mode;
        EXPECT_EQ(normalize(f.err), c.expected) << c.mode << (c.pty ? " under a pty" : "");
    }
}

TEST(LoggerProcessTest, FailedWriteIsReportedAndTheProgramGoesOn) {
    Finished f = runProbe("closed-stdout", false);
    EXPECT_EQ(f.exitStatus, 0);
    EXPECT_EQ(f.err,
              "Failed to write to log, write /dev/stdout: bad file descriptor\n"
              "Failed to write to log, write /dev/stdout: bad file descriptor\n");
}

}  // namespace
}  // namespace scribrel::logging
