// The spare buffers: a large buffer given back is handed out again, pages
// and all, and what they keep stays within their bound.
#include "fs/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace scribrel::fs {
namespace {

std::string withRoom(std::size_t bytes) {
    std::string s;
    s.reserve(bytes);
    s.assign(bytes / 2, 'x');
    return s;
}

TEST(SpareBuffersTest, ALargeBufferGivenBackIsHandedOutAgainEmpty) {
    std::string first = withRoom(kOwnMappingFrom * 2);
    const char* block = first.data();
    keepBuffer(std::move(first));
    struct Case {
        const char* what;
        std::size_t asked;
        bool same;
    } cases[] = {
        {"more than it holds", kOwnMappingFrom * 3, false},
        {"less than a block of its own", kOwnMappingFrom / 2, false},
        {"what it holds", kOwnMappingFrom * 2, true},
        {"taken already", kOwnMappingFrom * 2, false},
    };
    for (const Case& c : cases) {
        std::string got = spareBuffer(c.asked);
        EXPECT_EQ(got.data() == block, c.same) << c.what;
        EXPECT_TRUE(got.empty()) << c.what;
        if (c.same) {
            EXPECT_GE(got.capacity(), c.asked);
            // Not handed out twice: the later cases must not see it.
            block = nullptr;
        }
    }
}

TEST(SpareBuffersTest, TheSmallestFittingBufferIsHandedOutAndTheBoundHolds) {
    std::string small = withRoom(kOwnMappingFrom * 2);
    std::string large = withRoom(kOwnMappingFrom * 8);
    const char* smallBlock = small.data();
    const char* largeBlock = large.data();
    keepBuffer(std::move(large));
    keepBuffer(std::move(small));
    EXPECT_EQ(spareBuffer(kOwnMappingFrom).data(), smallBlock);
    EXPECT_EQ(spareBuffer(kOwnMappingFrom).data(), largeBlock);

    // Buffers too small to be worth keeping, or larger than the bound, are not kept.
    std::string tiny = withRoom(1024);
    keepBuffer(std::move(tiny));
    EXPECT_LT(spareBuffer(kOwnMappingFrom).capacity(), kOwnMappingFrom);
    std::string huge = withRoom(kSpareBuffers + 1);
    keepBuffer(std::move(huge));
    EXPECT_LT(spareBuffer(kOwnMappingFrom).capacity(), kOwnMappingFrom);

    // Past the bound, the oldest go: of 1 MiB buffers, only the newest
    // bound's worth come back.
    const std::size_t mib = 1024 * 1024;
    std::vector<const char*> blocks;
    for (std::size_t i = 0; i < kSpareBuffers / mib + 3; ++i) {
        std::string b = withRoom(mib);
        blocks.push_back(b.data());
        keepBuffer(std::move(b));
    }
    std::vector<std::string> back;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        std::string b = spareBuffer(kOwnMappingFrom);
        if (b.capacity() < kOwnMappingFrom) break;
        back.push_back(std::move(b));
    }
    std::size_t kept = 0;
    for (const std::string& b : back) kept += b.capacity();
    EXPECT_LE(kept, kSpareBuffers);
    EXPECT_GE(kept, kSpareBuffers - mib);
    for (const std::string& b : back) {
        bool newest = false;
        for (std::size_t i = 3; i < blocks.size(); ++i) newest = newest || b.data() == blocks[i];
        EXPECT_TRUE(newest);
    }
}

}  // namespace
}  // namespace scribrel::fs
