// Which file systems keep the data directory's lock to each host alone.
#include "storage/dir_lock.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace scribrel::storage
