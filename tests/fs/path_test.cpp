/*
 * Checks that cleanPath reduces a path to its shortest equal form by rewriting its text, and that
 * isCleanPath tells whether there was anything to rewrite.
 */
#include "fs/path.h"

#include <gtest/gtest.h>

namespace scribrel::fs {
namespace {

TEST(CleanPathTest, LexicalCleaning) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "."},
        {".", "."},
        {"/", "/"},
        {"//", "/"},
        {"a", "a"},
        {"a/", "a"},
        {"./a", "a"},
        {"a//b", "a/b"},
        {"a/./b/", "a/b"},
        {"a/b/..", "a"},
        {"a/..", "."},
        {"a/../..", ".."},
        {"../a", "../a"},
        {"../../a/../b", "../../b"},
        {"/..", "/"},
        {"/../a", "/a"},
        {"/a/b/../../..", "/"},
        {"/a/../b/./c/", "/b/c"},
        {"data/notes.md", "data/notes.md"},
        {"./data//notes.md", "data/notes.md"},
        {"/tmp/x/../data/.md", "/tmp/data/.md"},
        {"...", "..."},
        {"a/.../b", "a/.../b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cleanPath(c.in), c.out) << "in: " << c.in;
        // isCleanPath must agree with comparing input and output, so it is false for "a//b" and
        // true for "...". Cleaning a result again must change nothing.
        EXPECT_EQ(isCleanPath(c.in), cleanPath(c.in) == c.in) << "in: " << c.in;
        EXPECT_TRUE(isCleanPath(c.out)) << "out: " << c.out;
    }
}

}  // namespace
}  // namespace scribrel::fs
