// The systemd unit as systemd reads it: systemd-analyze verify on the staged
// tree (with and without the drop-in example), and the sandbox's exposure
// score.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/package/staged_install.h"
#include "tests/support/process.h"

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

}  // namespace
}  // namespace scribrel::testing
