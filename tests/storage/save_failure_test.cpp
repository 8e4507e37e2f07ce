// Saves that fail or are cut short on real file systems: a full or read-only
// tmpfs, a process killed in the middle of a save, and permission checks for
// an unprivileged user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "storage/storage.h"
#include "tests/storage/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace scribrel::storage {
namespace {

using scribrel::testing::readFile;
using scribrel::testing::TempDir;
using scribrel::testing::writeFile;
using testing::asNobody;
using testing::Event;
using testing::kNobody;
using testing::modeOf;
using testing::outcome;
namespace fs = std::filesystem;

std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A small tmpfs of its own, mounted for one test.
class SmallFsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
        mnt = tmp / "mnt";
        ::mkdir(mnt.c_str(), 0755);
        if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k,nr_inodes=64") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        mounted = true;
        dataDir = mnt + "/data";
        ::mkdir(dataDir.c_str(), 0755);
        store = std::make_unique<Storage>(dataDir, log.logger());
    }
    void TearDown() override {
        store.reset();
        if (mounted) ::umount2(mnt.c_str(), MNT_DETACH);
    }
    void remountReadOnly() {
        ASSERT_EQ(::mount("tmpfs", mnt.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=256k,nr_inodes=64"), 0)
            << std::strerror(errno);
    }
    TempDir tmp;
    std::string mnt, dataDir;
    bool mounted = false;
    testing::LogCapture log;
    std::unique_ptr<Storage> store;
};

TEST_F(SmallFsTest, FullDiskKeepsTheOldContent) {
    const std::string old(64 << 10, 'o');
    ASSERT_TRUE(store->Save("notes", old));
    log.clear();
    auto r = store->Save("notes", std::string(200 << 10, 'n'));
    ASSERT_FALSE(r);
    const std::string cause = "write " + dataDir + "/notes.md: no space left on device";
    EXPECT_EQ(r.error().text(), "failed to write file: " + cause);
    EXPECT_EQ(readFile(dataDir + "/notes.md"), old);
    EXPECT_EQ(entriesOf(dataDir), std::vector<std::string>{"notes.md"});
    std::vector<Event> evs = log.events();
    ASSERT_EQ(evs.size(), 2u);
    EXPECT_EQ(evs[0].msg, "Saving file");
    EXPECT_EQ(evs[1].msg, "Failed to write file");
    EXPECT_EQ(evs[1].fields.at("error"), cause);
    // The space is free again: a fitting save still works.
    ASSERT_TRUE(store->Save("notes", "short"));
    EXPECT_EQ(readFile(dataDir + "/notes.md"), "short");
}

TEST_F(SmallFsTest, FullDiskLeavesNoNewDocument) {
    auto r = store->Save("big", std::string(300 << 10, 'b'));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "failed to write file: write " + dataDir + "/big.md: no space left on device");
    EXPECT_TRUE(entriesOf(dataDir).empty());
    EXPECT_EQ(outcome(store->Get("big", threads::Wait::kMay).value()), "file not found");
}

TEST_F(SmallFsTest, NoInodesLeft) {
    // Fill the inode table with other files, keeping one document.
    ASSERT_TRUE(store->Save("notes", "old"));
    for (int i = 0;; ++i) {
        int fd = ::open((mnt + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd < 0) {
            ASSERT_EQ(errno, ENOSPC);
            break;
        }
        ::close(fd);
        ASSERT_LT(i, 1000);
    }
    EXPECT_EQ(outcome(store->Save("notes", "new")),
              "failed to write file: open " + dataDir + "/notes.md: no space left on device");
    EXPECT_EQ(readFile(dataDir + "/notes.md"), "old");
}

TEST_F(SmallFsTest, ReadOnlyFileSystem) {
    ASSERT_TRUE(store->Save("notes", "old"));
    remountReadOnly();
    for (const char* name : {"notes", "fresh"}) {
        EXPECT_EQ(outcome(store->Save(name, "new")), std::string("failed to write file: open ") + dataDir +
                                                         "/" + name + ".md: read-only file system");
    }
    EXPECT_EQ(outcome(store->Delete("notes")),
              "failed to delete file: remove " + dataDir + "/notes.md: read-only file system");
    EXPECT_EQ(*store->Get("notes", threads::Wait::kMay).value(), "old");
}

// Versions of a document that can be told apart, each with its own length.
std::string version(int k) {
    std::string s(static_cast<std::size_t>((1 << 20) + k * 4097), static_cast<char>('A' + k % 26));
    s.replace(0, std::to_string(k).size(), std::to_string(k));
    return s;
}

// A child saves one document over and over and is killed at random moments;
// every time, the document holds one whole version, never a mix or a part.
TEST(SaveCrashTest, KilledSaveLeavesOldOrNewContent) {
    TempDir tmp;
    const std::string dataDir = tmp / "data";
    ::mkdir(dataDir.c_str(), 0755);
    constexpr int kVersions = 8;
    std::vector<std::string> versions;
    for (int k = 0; k < kVersions; ++k) versions.push_back(version(k));
    writeFile(dataDir + "/doc.md", versions[0]);

    std::mt19937 rng(12345);
    int leftovers = 0;
    for (int round = 0; round < 25; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int devnull = ::open("/dev/null", O_WRONLY);
            logging::Logger log(devnull, logging::Logger::Form::kPlain);
            Storage s(dataDir, &log);
            for (int i = 1; i < 100000; ++i)
                (void)s.Save("doc", versions[static_cast<std::size_t>(i % kVersions)]);
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 40000));
        ::kill(pid, SIGKILL);
        int status;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::string now = readFile(dataDir + "/doc.md");
        bool whole = false;
        for (const std::string& v : versions) whole = whole || now == v;
        ASSERT_TRUE(whole) << "round " << round << ": " << now.size() << " bytes, not one whole version";
        // Anything else is a temporary file of a killed save, never a document.
        leftovers = 0;
        for (const std::string& n : entriesOf(dataDir)) {
            if (n == "doc.md") continue;
            ASSERT_TRUE(n.starts_with(".scribrel-save-") && !n.ends_with(".md")) << n;
            ++leftovers;
        }
    }
    // The next start clears what the killed saves left behind.
    testing::LogCapture log;
    Storage s(dataDir, log.logger());
    ASSERT_TRUE(s.Init());
    EXPECT_EQ(entriesOf(dataDir), std::vector<std::string>{"doc.md"});
    auto names = s.List();
    ASSERT_TRUE(names && names->has_value());
    EXPECT_EQ(**names, std::vector<std::string>{"doc"});
    RecordProperty("leftover_temporary_files", leftovers);
}

// Permission cases run as the user nobody, since root passes every check.
class PermissionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary directory is private to its creator.
        ::chmod(tmp.path().c_str(), 0755);
        dataDir = tmp / "data";
        ::mkdir(dataDir.c_str(), 0755);
        if (::geteuid() == 0) ::chown(dataDir.c_str(), kNobody, kNobody);
    }
    // Runs op on a store over the data directory as nobody.
    std::string run(const std::function<std::string(Storage&)>& op) {
        return asNobody([&] {
            int devnull = ::open("/dev/null", O_WRONLY);
            logging::Logger log(devnull, logging::Logger::Form::kPlain);
            Storage s(dataDir, &log);
            return op(s);
        });
    }
    void own(const std::string& path, uid_t uid) {
        if (::geteuid() == 0) {
            ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0);
        }
    }
    TempDir tmp;
    std::string dataDir;
};

TEST_F(PermissionTest, ReadOnlyDocumentIsNotReplaced) {
    const std::string path = dataDir + "/notes.md";
    writeFile(path, "old");
    ::chmod(path.c_str(), 0444);
    own(path, kNobody);
    EXPECT_EQ(run([](Storage& s) { return outcome(s.Save("notes", "new")); }),
              "failed to write file: open " + path + ": permission denied");
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(entriesOf(dataDir), std::vector<std::string>{"notes.md"});
}

TEST_F(PermissionTest, UnreadableDocumentAndDirectory) {
    const std::string path = dataDir + "/secret.md";
    writeFile(path, "x");
    ::chmod(path.c_str(), 0000);
    own(path, 0);
    EXPECT_EQ(run([](Storage& s) { return outcome(s.Get("secret", threads::Wait::kMay).value()); }),
              "failed to read file: open " + path + ": permission denied");
    ::chmod(dataDir.c_str(), 0300);
    EXPECT_EQ(run([](Storage& s) { return outcome(s.List()); }),
              "failed to read data directory: open " + dataDir + ": permission denied");
    ::chmod(dataDir.c_str(), 0755);
}

// A data directory the user may write and enter but not read cannot be
// locked across processes: start-up says so, once for the whole process,
// and saves still work.
TEST_F(PermissionTest, AnUnlockableDataDirectoryIsReportedAtStartOnce) {
    ::chmod(dataDir.c_str(), 0300);
    const std::string seen = asNobody([&] {
        int logFd = ::memfd_create("log", 0);
        logging::Logger log(logFd, logging::Logger::Form::kPlain);
        Storage s(dataDir, &log);
        const std::string init = outcome(s.Init());
        auto warnings = [&] {
            std::string text(1 << 16, '\0');
            ssize_t n = ::pread(logFd, text.data(), text.size(), 0);
            text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            std::size_t count = 0;
            for (std::size_t at = 0;
                 (at = text.find("Saves not locked across processes", at)) != std::string::npos; ++at)
                ++count;
            return std::to_string(count);
        };
        const std::string afterInit = warnings();
        const std::string save = outcome(s.Save("notes", "x"));
        return init + " " + afterInit + ", " + save + " " + warnings();
    });
    ::chmod(dataDir.c_str(), 0755);
    EXPECT_EQ(seen, "ok 1, ok 1");
    EXPECT_EQ(readFile(dataDir + "/notes.md"), "x");
}

// A document the user may write, in a directory the user may not: no
// temporary file can be made there, so the save writes in place, as before.
TEST_F(PermissionTest, WritableDocumentInLockedDirectory) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the directory to another owner";
    ::chown(dataDir.c_str(), 0, 0);
    const std::string path = dataDir + "/shared.md";
    writeFile(path, "a longer old text");
    ::chmod(path.c_str(), 0666);
    EXPECT_EQ(run([](Storage& s) { return outcome(s.Save("shared", "new")); }), "ok");
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(modeOf(path), 0666);
    EXPECT_EQ(run([](Storage& s) { return outcome(s.Save("fresh", "x")); }),
              "failed to write file: open " + dataDir + "/fresh.md: permission denied");
    EXPECT_EQ(run([](Storage& s) { return outcome(s.Delete("shared")); }),
              "failed to delete file: remove " + path + ": permission denied");
    EXPECT_EQ(entriesOf(dataDir), std::vector<std::string>{"shared.md"});
}

}  // namespace
}  // namespace scribrel::storage
