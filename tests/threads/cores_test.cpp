// The cores allowed follow the affinity mask that the process (here, one
// thread) was started with, and pinning narrows it to one core.
#include "threads/cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstddef>
#include <thread>
#include <vector>

namespace scribrel::threads {
namespace {

std::vector<int> maskOf() {
    std::vector<int> cores;
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return cores;
    for (std::size_t c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cores.push_back(static_cast<int>(c));
    return cores;
}

TEST(CoresTest, TheAllowedCoresAreTheAffinityMaskAndPinningNarrowsIt) {
    const std::vector<int> all = coresAllowed();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all, maskOf());
    // In a thread of its own, so that the test's thread keeps its freedom.
    std::vector<int> pinnedFirst, pinnedLast;
    std::thread([&] {
        pinTo(all.back());
        pinnedLast = coresAllowed();
        pinTo(all.front());
        pinnedFirst = coresAllowed();
    }).join();
    EXPECT_EQ(pinnedLast, std::vector<int>{all.back()});
    EXPECT_EQ(pinnedFirst, std::vector<int>{all.front()});
    EXPECT_EQ(coresAllowed(), all);
}

}  // namespace
}  // namespace scribrel::threads
