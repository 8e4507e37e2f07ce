// The field grammar's small pieces: optional white space, list elements,
// token search and ASCII case.
#include "http/tokens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scribrel::http {
namespace {

TEST(TokensTest, ListsAreSplitAtCommasAndTrimmedOfOptionalWhiteSpace) {
    struct Case {
        std::string list;
        std::vector<std::string_view> items;
    } cases[] = {
        {"", {""}},
        {"close", {"close"}},
        {" \tgzip , chunked\t", {"gzip", "chunked"}},
        {"a,,b", {"a", "", "b"}},
        {"a ,", {"a", ""}},
        {"a\r", {"a\r"}},  // only space and tab are white space here
    };
    // An empty list gives one empty item, not none, and the gaps in "a,,b" and after "a ," stay as
    // empty items too. Code that walks the items must expect them.
    for (const Case& c : cases) EXPECT_EQ(listItems(c.list), c.items) << c.list;
}

TEST(TokensTest, TokenSearchIgnoresAsciiCaseAndNeedsTheWholeElement) {
    struct Case {
        std::string list, token;
        bool has;
    } cases[] = {
        {"keep-alive, Close", "close", true},
        {"Upgrade,\tKEEP-ALIVE ", "keep-alive", true},
        {"closed", "close", false},
        {"close-ish, x", "close", false},
        {"", "close", false},
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\xa9", false},
    };
    // In the last row the T differs only in ASCII case and would match, but the first letters are
    // a capital and a small accented e, whose bytes c3 89 and c3 a9 are not folded.
    for (const Case& c : cases) EXPECT_EQ(listHas(c.list, c.token), c.has) << c.list;
}

TEST(TokensTest, HexDigitsInEitherCase) {
    // The slash and the colon are the ASCII neighbours of 0 and 9, and g follows f, so a range
    // check that is off by one shows up here.
    const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'F', 15},
                                          {'g', -1}, {'/', -1}, {':', -1}};
    for (auto [c, v] : cases) EXPECT_EQ(hexValue(static_cast<unsigned char>(c)), v) << c;
}

}  // namespace
}  // namespace scribrel::http
