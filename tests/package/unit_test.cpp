// The systemd unit as systemd reads it: systemd-analyze verify on the staged
// tree (with and without the drop-in example), and the sandbox's exposure
// score.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/package/staged_install.h"
#include "tests/support/process.h"
#include "tests/support/raw_http.h"
#include "tests/support/temp_dir.h"

namespace scribrel::testing {
namespace {

// The exposure level systemd-analyze security gives the unit, times ten (its
// --threshold scale); the README records it.
constexpr int kExposureTimesTen = 12;

const std::string kHostUnits = "/usr/lib/systemd/system";

// systemd-analyze, or why these tests cannot run here.
std::string systemdAnalyzeOrSkipReason(std::string& reason) {
    std::string tool = findProgram("systemd-analyze");
    if (tool.empty())
        reason = "systemd-analyze is not installed (Debian package systemd)";
    else if (!std::filesystem::exists(kHostUnits + "/sysinit.target"))
        reason = "no systemd units on this machine to verify against";
    return tool;
}

// A root holding the staged install and the machine's own targets and
// slices, which the unit's dependencies name.
void addHostTargets(const StagedInstall& stage) {
    std::filesystem::create_directories(stage / "lib/systemd/system");
    for (const auto& e : std::filesystem::directory_iterator(kHostUnits)) {
        std::string ext = e.path().extension().string();
        if ((ext == ".target" || ext == ".slice") && e.is_regular_file())
            std::filesystem::copy_file(e.path(),
                                       stage / ("lib/systemd/system/" + e.path().filename().string()));
    }
}

Finished verify(const std::string& tool, const StagedInstall& stage) {
    // The man page check looks the page up with man, which reads MANPATH.
    return run("/usr/bin/env",
               {"MANPATH=" + (stage / "usr/share/man"), "SYSTEMD_LOG_COLOR=0", tool, "verify",
                "--root=" + stage.root(), "scribreld.service"},
               "/", std::chrono::seconds(60));
}

TEST(SystemdUnitTest, VerifiesCleanlyAsInstalledAndWithTheDropInExample) {
    std::string reason;
    std::string tool = systemdAnalyzeOrSkipReason(reason);
    if (!reason.empty()) GTEST_SKIP() << reason;
    if (findProgram("man").empty()) GTEST_SKIP() << "man is not installed (Debian package man-db)";
    StagedInstall stage;
    addHostTargets(stage);
    // Warnings (an unknown key, a value that does not parse) leave the status 0.
    Finished f = verify(tool, stage);
    EXPECT_EQ(f.exitStatus, 0) << f.err;
    EXPECT_EQ(f.err + f.out, "");

    std::filesystem::create_directories(stage / "etc/systemd/system/scribreld.service.d");
    std::filesystem::copy_file(stage / "usr/share/doc/scribreld/examples/override.conf",
                               stage / "etc/systemd/system/scribreld.service.d/override.conf");
    f = verify(tool, stage);
    EXPECT_EQ(f.exitStatus, 0) << f.err;
    EXPECT_EQ(f.err + f.out, "");
}

TEST(SystemdUnitTest, SandboxExposureStaysAtItsRecordedLevel) {
    std::string reason;
    std::string tool = systemdAnalyzeOrSkipReason(reason);
    if (!reason.empty()) GTEST_SKIP() << reason;
    StagedInstall stage;
    Finished f = run(tool,
                     {"security", "--offline=true", "--threshold=" + std::to_string(kExposureTimesTen),
                      stage / "usr/lib/systemd/system/scribreld.service"},
                     "/", std::chrono::seconds(60));
    EXPECT_EQ(f.exitStatus, 0) << f.out << f.err;
    EXPECT_NE(f.out.find("Overall exposure level for scribreld.service"), std::string::npos)
        << f.out << f.err;
}

// The system calls in a set of systemd's seccomp filter, its nested sets expanded.
std::set<std::string> syscallSet(const std::string& tool, const std::string& name) {
    Finished f = run(tool, {"syscall-filter", name}, "/", std::chrono::seconds(30));
    if (f.exitStatus != 0) throw std::runtime_error("syscall-filter " + name + ": " + f.err);
    std::set<std::string> out;
    std::istringstream in(f.out);
    for (std::string word; in >> word;) {
        if (word == name) continue;
        if (word == "#") {
            std::string comment;
            std::getline(in, comment);
        } else if (word.front() == '@') {
            out.merge(syscallSet(tool, word));
        } else {
            out.insert(word);
        }
    }
    return out;
}

// The unit allows @system-service but @privileged; every system call the
// server makes through start-up, each document operation (keeping history,
// as the unit has it) and a static file
// must be in that set, or the kernel refuses it under the unit.
TEST(SystemdUnitTest, TheServerKeepsToTheUnitsSystemCallFilter) {
    std::string reason;
    std::string tool = systemdAnalyzeOrSkipReason(reason);
    if (!reason.empty()) GTEST_SKIP() << reason;
    std::string strace = findProgram("strace");
    if (strace.empty()) GTEST_SKIP() << "strace is not installed (Debian package strace)";
#ifdef SCRIBREL_SANITIZED
    GTEST_SKIP() << "a sanitizer's runtime makes system calls of its own";
#endif
    std::set<std::string> allowed = syscallSet(tool, "@system-service");
    for (const std::string& call : syscallSet(tool, "@privileged")) allowed.erase(call);
    // Refused with EPERM under the unit (SystemCallErrorNumber=), which a save
    // takes as the unprivileged user's answer when it copies a document's owner.
    allowed.insert("fchown");

    TempDir work;
    std::filesystem::create_directory(work / "static");
    writeFile(work / "static/index.html", "<!doctype html>\n");
    int port = freePort();
    Process traced(strace,
                   {"-f", "-qq", "-o", work / "trace", SCRIBRELD_BINARY, "--data-dir", work / "data",
                    "--port", std::to_string(port)},
                   work.path(), false, {"SCRIBRELD_HISTORY_DIR=" + (work / "history")});
    ASSERT_TRUE(traced.waitForErr("Server starting")) << traced.err();
    std::optional<Answer> health;
    for (int i = 0; i < 500 && !health; ++i) {
        try {
            health = request(port, "GET", "/api/health");
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(health) << traced.err();
    struct Step {
        std::string method, target, body;
        int status;
    } steps[] = {
        {"POST", "/api/files", "{\"name\":\"a\",\"content\":\"x\"}", 201},
        {"PUT", "/api/files/a", "{\"content\":\"y\"}", 200},
        {"GET", "/api/files", "", 200},
        {"GET", "/api/files/a", "", 200},
        {"DELETE", "/api/files/a", "", 204},
        {"GET", "/api/history/a", "", 200},
        {"GET", "/api/trash", "", 200},
        {"GET", "/", "", 200},
    };
    for (const auto& st : steps) {
        auto a = request(port, st.method, st.target, "Content-Type: application/json\r\n", st.body);
        ASSERT_TRUE(a) << st.method << " " << st.target;
        EXPECT_EQ(a->status, st.status) << st.method << " " << st.target;
    }
    // The server is strace's child; ending it ends the trace.
    std::ifstream children("/proc/" + std::to_string(traced.pid()) + "/task/" + std::to_string(traced.pid()) +
                           "/children");
    pid_t server = 0;
    ASSERT_TRUE(children >> server);
    ::kill(server, SIGKILL);
    traced.wait();

    std::set<std::string> refused;
    std::istringstream trace(readFile(work / "trace"));
    for (std::string line; std::getline(trace, line);) {
        // "1234  name(args) = result", "1234  <... name resumed>", "1234  +++ killed +++"
        std::size_t start = line.find_first_not_of("0123456789 ");
        std::size_t paren = line.find('(', start);
        if (start == std::string::npos || paren == std::string::npos || line[start] == '<') continue;
        std::string name = line.substr(start, paren - start);
        if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) continue;
        if (!allowed.contains(name)) refused.insert(name);
    }
    EXPECT_EQ(refused, std::set<std::string>{});
}

}  // namespace
}  // namespace scribrel::testing
