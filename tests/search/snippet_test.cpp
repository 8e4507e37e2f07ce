// Match lines: which lines, their numbers, and the cut around the first
// occurrence.
#include "search/snippet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/fold.h"

namespace scribrel::search {
namespace {

// n counts copies, not bytes: 150 copies of é take 300 bytes, which is why that case below has its
// occurrence at 300.
std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// Three bytes in UTF-8 but one character, and it counts towards the line limit.
const std::string kCut = "\u2026";

// A cut line fills 240 characters, marks included, with at most 40 kept before the occurrence
// unless the line's end leaves room. With X at 150 of 500 that is 1 + 40 + 1 + 197 + 1. With X at
// 150 of 300 only 149 characters follow, so the start moves back to keep 89 before it: 1 + 89 + 1
// + 149.
TEST(SnippetTest, LongLinesAreCutAroundTheFirstOccurrence) {
    const std::string a300 = repeat("a", 300);
    const std::string e300 = repeat("é", 300);  // two bytes each, counted as one
    struct Case {
        std::string line;
        // Bytes here, while the limit counts characters: 598 is where the last of 300 é begins.
        std::size_t at;  // byte offset of the occurrence
        std::string text;
    } cases[] = {
        {repeat("a", 240), 100, repeat("a", 240)},
        {"X" + repeat("a", 240), 0, "X" + repeat("a", 238) + kCut},
        {repeat("a", 30) + "X" + repeat("a", 269), 30, repeat("a", 30) + "X" + repeat("a", 208) + kCut},
        {repeat("a", 150) + "X" + repeat("a", 349), 150,
         kCut + repeat("a", 40) + "X" + repeat("a", 197) + kCut},
        {repeat("a", 150) + "X" + repeat("a", 149), 150, kCut + repeat("a", 89) + "X" + repeat("a", 149)},
        {repeat("a", 299) + "X", 299, kCut + repeat("a", 238) + "X"},
        {repeat("é", 150) + "X" + repeat("é", 349), 300,
         kCut + repeat("é", 40) + "X" + repeat("é", 197) + kCut},
        {a300, 0, repeat("a", 239) + kCut},
        {e300, 598, kCut + repeat("é", 239)},
    };
    for (const Case& c : cases) {
        std::string got = cutLine(c.line, c.at);
        EXPECT_EQ(got, c.text) << c.line.size() << " at " << c.at;
        EXPECT_LE(characterCount(got), kMaxLineCharacters);
    }
}

// Terms are folded because the lines are compared in folded form; a term left with capitals or
// accents could miss its own text.
std::vector<Needle> needles(std::initializer_list<const char*> terms) {
    std::vector<Needle> out;
    for (const char* t : terms) out.emplace_back(fold(t));
    return out;
}

TEST(SnippetTest, FirstThreeLinesHoldingATermInLineOrder) {
    const std::string doc =
        "# Title\n"
        "nothing here\n"
        "second term: Beta\r\n"
        "Alpha and BETA\n"
        "\n"
        "more alpha\n"
        "alpha again\n";
    std::vector<MatchLine> got = matchLines(doc, needles({"alpha", "beta"}));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].line, 3u);
    EXPECT_EQ(got[0].text, "second term: Beta");  // no carriage return
    EXPECT_EQ(got[1].line, 4u);
    EXPECT_EQ(got[1].text, "Alpha and BETA");
    EXPECT_EQ(got[2].line, 6u);
    EXPECT_EQ(got[2].text, "more alpha");
}

TEST(SnippetTest, LinesShowTheOriginalTextAndPhrasesStayWithinALine) {
    const std::string doc = "CAFÉ au lait\nolive\noil\nStraße \xff und Olive Oil\n";
    std::vector<MatchLine> got = matchLines(doc, needles({"cafe", "olive oil", "strasse"}));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].line, 1u);
    EXPECT_EQ(got[0].text, "CAFÉ au lait");
    EXPECT_EQ(got[1].line, 4u);
    EXPECT_EQ(got[1].text, "Straße \xff und Olive Oil");
    // The document holds exactly these bytes, yet a term with a line break can match no single
    // line.
    EXPECT_TRUE(matchLines(doc, needles({"olive\noil"})).empty());
}

// The term listed first is not the one that counts: alpha leads the list, but beta stands earlier,
// at 100, so the text starts at 60. The result is 1 + 40 + 5 + 100 + 5 + 88 + 1 = 240 characters.
TEST(SnippetTest, TheCutCentresOnTheLinesFirstOccurrenceOfAnyTerm) {
    const std::string line = repeat("x", 100) + "beta " + repeat("y", 100) + "alpha" + repeat("z", 100);
    std::vector<MatchLine> got = matchLines(line, needles({"alpha", "beta"}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text,
              kCut + repeat("x", 40) + "beta " + repeat("y", 100) + "alpha" + repeat("z", 88) + kCut);
}

}  // namespace
}  // namespace scribrel::search

namespace scribrel::search {
namespace {

TEST(SnippetTest, LinesFoundInTheCopyAreTakenFromTheTextOnlyWhenTheyStillHoldATerm) {
    std::vector<Needle> terms;
    terms.emplace_back("zebra");
    const std::string before = "one\nZebra two\nthree\nzebra four\n";
    // The numbers carry over to the unfolded text only because folding keeps the line breaks where
    // they were.
    std::vector<std::size_t> numbers = matchingLineNumbers(fold(before), terms);
    EXPECT_EQ(numbers, (std::vector<std::size_t>{2, 4}));
    std::vector<MatchLine> same = linesAt(before, numbers, terms);
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same[1].text, "zebra four");
    // Rewritten meanwhile: a line moved, or the file got shorter.
    EXPECT_TRUE(linesAt("one\ntwo\nZebra three\n", numbers, terms).empty());
    EXPECT_TRUE(linesAt("one\nzebra", numbers, terms).empty());
}

}  // namespace
}  // namespace scribrel::search
