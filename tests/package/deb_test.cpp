// The Debian package built by cpack from this build tree: its files and
// modes against a staged install, its control fields and maintainer
// scripts, and an install and purge into a scratch root that leaves the
// documents behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "tests/package/staged_install.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace scribrel::testing {
namespace {

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

class DebPackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps"})
            if (findProgram(tool).empty())
                GTEST_SKIP() << tool << " is not installed (Debian packages dpkg, dpkg-dev)";
        Finished arch = run(findProgram("dpkg"), {"--print-architecture"}, "/");
        ASSERT_EQ(arch.exitStatus, 0) << arch.err;
        deb = work / ("scribreld_" + std::string(SCRIBREL_VERSION) + "_" + trimmed(arch.out) + ".deb");
        Finished f = run(SCRIBREL_CPACK,
                         {"-G", "DEB", "-B", work.path(), "--config",
                          std::string(SCRIBREL_BUILD_DIR) + "/CPackConfig.cmake"},
                         "/", std::chrono::seconds(180));
        ASSERT_EQ(f.exitStatus, 0) << f.out << f.err;
        ASSERT_TRUE(std::filesystem::exists(deb)) << f.out;
    }
    std::string field(const std::string& name) {
        Finished f = run(findProgram("dpkg-deb"), {"-f", deb, name}, "/");
        EXPECT_EQ(f.exitStatus, 0) << f.err;
        return trimmed(f.out);
    }
    TempDir work;
    std::string deb;
};

TEST_F(DebPackageTest, HoldsTheInstallTreeOwnedByRoot) {
    StagedInstall stage;
    TempDir unpacked;
    Finished x = run(findProgram("dpkg-deb"), {"-x", deb, unpacked.path()}, "/");
    ASSERT_EQ(x.exitStatus, 0) << x.err;
    EXPECT_EQ(tree(unpacked.path()), tree(stage.root()));

    Finished listing = run(findProgram("dpkg-deb"), {"-c", deb}, "/");
    ASSERT_EQ(listing.exitStatus, 0) << listing.err;
    std::istringstream in(listing.out);
    for (std::string line; std::getline(in, line);)
        EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
}

TEST_F(DebPackageTest, ControlFieldsAndMaintainerScripts) {
    Finished arch = run(findProgram("dpkg"), {"--print-architecture"}, "/");
    std::map<std::string, std::string> want = {
        {"Package", "scribreld"}, {"Version", SCRIBREL_VERSION}, {"Architecture", trimmed(arch.out)},
        {"Section", "web"},       {"Priority", "optional"},
    };
    for (const auto& [name, value] : want) EXPECT_EQ(field(name), value) << name;
    EXPECT_NE(field("Maintainer").find('<'), std::string::npos);
    // Read from the binary's shared libraries, with their minimum versions
    // (the release build links the C++ runtime in, a sanitizer build does not).
    std::string depends = field("Depends");
    EXPECT_NE(depends.find("libc6 (>= "), std::string::npos) << depends;
    // A synopsis line, then a long description in lines a terminal shows whole.
    std::istringstream description(field("Description"));
    int count = 0;
    for (std::string line; std::getline(description, line); ++count) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_GE(count, 2);

    TempDir control;
    Finished e = run(findProgram("dpkg-deb"), {"-e", deb, control.path()}, "/");
    ASSERT_EQ(e.exitStatus, 0) << e.err;
    EXPECT_EQ(tree(control.path()), (std::map<std::string, std::string>{{"control", "f 0644"},
                                                                        {"md5sums", "f 0644"},
                                                                        {"postinst", "f 0755"},
                                                                        {"postrm", "f 0755"},
                                                                        {"prerm", "f 0755"}}));
}

// dpkg into a scratch root, its maintainer scripts run outside a chroot (they
// leave systemd alone under DPKG_ROOT), then removal and purge: the files go,
// the documents under the service's state directory stay.
TEST_F(DebPackageTest, PurgeLeavesTheDocuments) {
    if (findProgram("dpkg").empty()) GTEST_SKIP() << "dpkg is not installed";
    TempDir root;
    for (const char* dir : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"})
        std::filesystem::create_directories(root / dir);
    writeFile(root / "var/lib/dpkg/status", "");
    auto dpkg = [&](std::vector<std::string> args) {
        std::vector<std::string> all = {"--root=" + root.path(),     "--log=" + (work / "dpkg.log"),
                                        "--force-script-chrootless", "--force-depends",
                                        "--force-not-root",          "--force-unsafe-io"};
        all.insert(all.end(), args.begin(), args.end());
        return run(findProgram("dpkg"), all, "/", std::chrono::seconds(120));
    };
    Finished f = dpkg({"-i", deb});
    ASSERT_EQ(f.exitStatus, 0) << f.out << f.err;
    EXPECT_TRUE(std::filesystem::exists(root / "usr/bin/scribreld"));

    // As DynamicUser= keeps a state directory: under private/, reached by a link.
    std::filesystem::create_directories(root / "var/lib/private/scribreld");
    std::filesystem::create_directory_symlink("private/scribreld", root / "var/lib/scribreld");
    writeFile(root / "var/lib/scribreld/notes.md", "# Notes\n");

    f = dpkg({"--purge", "scribreld"});
    ASSERT_EQ(f.exitStatus, 0) << f.out << f.err;
    EXPECT_FALSE(std::filesystem::exists(root / "usr/bin/scribreld"));
    EXPECT_FALSE(std::filesystem::exists(root / "usr/lib/systemd/system/scribreld.service"));
    EXPECT_EQ(readFile(root / "var/lib/scribreld/notes.md"), "# Notes\n");
}

}  // namespace
}  // namespace scribrel::testing
