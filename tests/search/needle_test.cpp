// The vector scan against a plain search, across block edges and probes.
#include "search/needle.h"

#include <gtest/gtest.h>

#include <string>

namespace scribrel::search {
namespace {

std::size_t plainFind(std::string_view h, std::string_view n, std::size_t from) {
    return from > h.size() ? std::string_view::npos : h.find(n, from);
}

TEST(NeedleTest, FindsWhatAPlainSearchFindsEverywhere) {
    // Text long enough for several 32-byte blocks, with the needles placed at
    // the start, across block edges and flush with the end.
    std::string text;
    for (int i = 0; i < 7; ++i) text += "the quick brown fox jumps over the lazy dog; ";
    text += "zebra";
    const char* needles[] = {"t", "the", "dog; the", "zebra",
                             "a", "ra",  "xyz",      "fox jumps over the lazy dog; the quick",
                             "e", "; "};
    for (const char* n : needles) {
        Needle needle{std::string(n)};
        for (std::size_t from = 0; from <= text.size() + 1; ++from) {
            ASSERT_EQ(needle.find(text, from), plainFind(text, n, from)) << n << " from " << from;
        }
        // Every cut of the text, so that a scan never reads past its end.
        for (std::size_t len = 0; len <= text.size(); len += 3) {
            std::string cut = text.substr(0, len);
            ASSERT_EQ(needle.find(cut), plainFind(cut, n, 0)) << n << " in " << len;
        }
    }
}

TEST(NeedleTest, CountsOccurrencesThatDoNotOverlap) {
    struct Case {
        const char* needle;
        const char* text;
        std::uint64_t count;
    } cases[] = {
        {"aa", "aaaaa", 2},          {"ab", "ababab", 3}, {"x", "", 0},
        {"long needle", "short", 0}, {"é", "été é", 3},   {"", "anything", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Needle(c.needle).count(c.text), c.count) << c.needle << " in " << c.text;
}

TEST(NeedleTest, OnlyNeedlesWithinOneLineMatchLines) {
    EXPECT_TRUE(Needle("two words").matchesLines());
    EXPECT_FALSE(Needle("end\nstart").matchesLines());
    EXPECT_FALSE(Needle("").matchesLines());
}

}  // namespace
}  // namespace scribrel::search
