/*
 * Lists real temporary directories and compares the names and entry types that come back. A
 * directory can be given by path or as an open descriptor with the path beside it, and a filter on
 * names can narrow the result; the entries are expected in the order of their names' bytes. The
 * last test goes through failures, whose text must be the system call, the path and the
 * description in lower case.
 */
#include "fs/directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace scribrel::fs {
namespace {

using scribrel::testing::TempDir;

// Pairs can be compared in one step, order included, whatever else a DirEntry holds.
std::vector<std::pair<std::string, EntryType>> listed(const std::vector<DirEntry>& entries) {
    std::vector<std::pair<std::string, EntryType>> out;
    for (const auto& e : entries) out.emplace_back(e.name, e.type);
    return out;
}

TEST(ReadDirectoryTest, EntriesSortedWithTheirTypes) {
    TempDir tmp;
    scribrel::testing::writeFile(tmp / "b.md", "x");
    scribrel::testing::writeFile(tmp / "B", "x");
    ASSERT_EQ(::mkdir((tmp / "a").c_str(), 0755), 0);
    // The link points to a directory and still has to be listed as a link: the type is that of the
    // entry, not of its target.
    ASSERT_EQ(::symlink("a", (tmp / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0644), 0);

    auto all = readDirectory(tmp.path());
    ASSERT_TRUE(all) << all.error().text();
    EXPECT_EQ(listed(*all), (std::vector<std::pair<std::string, EntryType>>{{"B", EntryType::kRegular},
                                                                            {"a", EntryType::kDirectory},
                                                                            {"b.md", EntryType::kRegular},
                                                                            {"link", EntryType::kSymlink},
                                                                            {"pipe", EntryType::kOther}}));

    // The filter sees bare names, so it can let the directory a through next to the .md files.
    auto some = readDirectory(tmp.path(), [](std::string_view n) { return n.ends_with(".md") || n == "a"; });
    ASSERT_TRUE(some);
    EXPECT_EQ(listed(*some), (std::vector<std::pair<std::string, EntryType>>{{"a", EntryType::kDirectory},
                                                                             {"b.md", EntryType::kRegular}}));

    // The same through a descriptor the reader takes over.
    Fd dir(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir.valid());
    auto byFd = readDirectory(std::move(dir), tmp.path());
    ASSERT_TRUE(byFd);
    EXPECT_EQ(listed(*byFd), listed(*all));
}

// Names ordered as bytes, whatever they share: prefixes of eight bytes and
// more, names that are prefixes of others, lengths around eight, bytes from
// 0x80 on (which sort after every ASCII byte).
TEST(ReadDirectoryTest, NamesSortAsBytes) {
    TempDir tmp;
    std::vector<std::string> names = {
        "doc0010.md", "doc0001.md", "doc00010.md",       "doc0001",         "doc000",    "abcdefgh",
        "abcdefg",    "abcdefghi",  "abcdefgi",          "abcdefgh\x80",    "abcdefgh~", "\xc3\xa9t\xc3\xa9",
        "Zeta",       "a",          "abcdefghabcdefgh1", "abcdefghabcdefgh"};
    for (const auto& n : names) scribrel::testing::writeFile(tmp / n, "x");
    std::vector<std::string> expected = names;
    // std::string compares its characters as unsigned, so this gives the byte order even where
    // char is signed: "abcdefgh~" (7e) comes before "abcdefgh\x80".
    std::sort(expected.begin(), expected.end());

    auto all = readDirectory(tmp.path());
    ASSERT_TRUE(all) << all.error().text();
    std::vector<std::string> got;
    for (const auto& e : *all) got.push_back(e.name);
    EXPECT_EQ(got, expected);
}

TEST(ReadDirectoryTest, FailuresNameTheCallAndThePath) {
    TempDir tmp;
    scribrel::testing::writeFile(tmp / "file", "x");
    // The third path has a null byte inside; without the explicit length the string would end
    // after the a. It has to fail as an invalid argument rather than open something named a.
    struct Case {
        std::string path;
        std::string text;
    } cases[] = {
        {tmp / "missing", "open " + (tmp / "missing") + ": no such file or directory"},
        {tmp / "file", "open " + (tmp / "file") + ": not a directory"},
        {std::string("a\0b", 3), "open " + std::string("a\0b", 3) + ": invalid argument"},
    };
    for (const auto& c : cases) {
        auto r = readDirectory(c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().text(), c.text);
        EXPECT_NE(r.error().errnum(), 0);
    }
}

}  // namespace
}  // namespace scribrel::fs
