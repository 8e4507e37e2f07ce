// Which file systems keep the data directory's lock to each host alone.
#include "storage/dir_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/temp_dir.h"

namespace scribrel::storage {
namespace {

TEST(DirLockTest, OnlyNfsKeepsTheLockToEachHost) {
    struct Case {
        const char* name;
        long fsType;
        bool hostLocal;
    } cases[] = {
        {"nfs", 0x6969, true},
        {"ext4", 0xEF53, false},
        {"tmpfs", 0x01021994, false},
        {"xfs", 0x58465342, false},
        {"btrfs", 0x9123683E, false},
        // The kernel client forwards flock to the metadata server.
        {"ceph", 0x00C36400, false},
    };
    for (const Case& c : cases) EXPECT_EQ(DirLock::hostLocal(c.fsType), c.hostLocal) << c.name;
}

// Another holder (a descriptor of our own stands for another process) makes
// a take fail with kLockedElsewhere once its deadline passes, and not before;
// once the holder lets go, the next take succeeds at once.
TEST(DirLockTest, ATakeWaitsUntilItsDeadlineAtMost) {
    using namespace std::chrono_literals;
    scribrel::testing::TempDir dir;
    int other = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    const auto start = std::chrono::steady_clock::now();
    Result<DirLock> refused = DirLock::take(dir.path(), start + 300ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), kLockedElsewhere);
    EXPECT_GE(waited, 300ms);
    ::close(other);
    Result<DirLock> taken = DirLock::take(dir.path(), std::chrono::steady_clock::now());
    EXPECT_TRUE(taken) << taken.error().text();
    // Held now: another take of ours waits for it like anyone else's.
    EXPECT_FALSE(DirLock::take(dir.path(), std::chrono::steady_clock::now() + 50ms));
}

}  // namespace
}  // namespace scribrel::storage
