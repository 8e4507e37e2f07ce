// Folding: case, accents and invalid bytes, and the map back to the text.
#include "search/fold.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace scribrel::search {
namespace {

// Case folding goes further than lower case: ß becomes ss, and the ligature ﬁ two letters. İ folds
// to i with a combining dot, which is then stripped like an accent. œ stays one letter, and tabs
// and line ends are kept.
TEST(FoldTest, CaseAndAccentsFoldAlike) {
    struct Case {
        const char* text;
        const char* folded;
    } cases[] = {
        {"Café", "cafe"},
        {"CAFE", "cafe"},
        {"Straße", "strasse"},
        {"STRASSE", "strasse"},
        {"Ευρώ", "ευρω"},
        {"ΕΥΡΏ", "ευρω"},
        {"Ångström", "angstrom"},
        {"ÉCOLE", "ecole"},
        {"naïve", "naive"},
        {"Œuvre", "œuvre"},
        {"İstanbul", "istanbul"},
        {"Dvořák", "dvorak"},
        {"e\xcc\x81t\xc3\xa9", "ete"},  // combining acute, precomposed é
        {"ﬁne", "fine"},
        {"ΣΊΣΥΦΟΣ", "σισυφοσ"},
        {"日本語", "日本語"},
        {"tab\tand\nline", "tab\tand\nline"},
    };
    for (const Case& c : cases) EXPECT_EQ(fold(c.text), c.folded) << c.text;
}

// The folding agrees with utf8proc's own whole-string mapping on valid text.
TEST(FoldTest, AgreesWithTheLibrarysMapping) {
    for (const char* text :
         {"Le Café de la Paß", "ΣΊΣΥΦΟΣ Ευρώ", "ǅungla ǈ", "a\xcc\x8a\xcc\x81 ﬀ Ⅻ", "ẞ ß ſt"}) {
        utf8proc_uint8_t* mapped = nullptr;
        // With UTF8PROC_NULLTERM the length argument of 0 is ignored and the text is read up to
        // its NUL. The result is allocated with malloc, hence the std::free in the owner below.
        utf8proc_ssize_t n =
            utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text), 0, &mapped,
                         static_cast<utf8proc_option_t>(UTF8PROC_NULLTERM | UTF8PROC_CASEFOLD |
                                                        UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK));
        ASSERT_GE(n, 0) << text;
        std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(mapped, &std::free);
        EXPECT_EQ(fold(text), std::string(reinterpret_cast<char*>(mapped), static_cast<std::size_t>(n)))
            << text;
    }
}

TEST(FoldTest, InvalidBytesFoldToAByteNoQueryHolds) {
    struct Case {
        // Each invalid byte becomes one \xff, which valid UTF-8 never contains. The literals are
        // split because a hex escape takes in every hex digit after it: "\xffb" would be one
        // escape.
        std::string text, folded;
    } cases[] = {
        {"a\xff"
         "b",
         "a\xff"
         "b"},
        {"\xc3", "\xff"},                  // truncated sequence
        {"\xc0\xaf", "\xff\xff"},          // overlong "/"
        {"\xed\xa0\x80", "\xff\xff\xff"},  // surrogate
        {"x\xe2\x82"
         "Y",
         "x\xff\xff"
         "y"},  // cut three-byte sequence, then ASCII
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fold(c.text), c.folded);
        EXPECT_FALSE(isValidUtf8(c.text));
    }
    EXPECT_TRUE(isValidUtf8("Café Ευρώ 日本"));
}

TEST(FoldTest, OriginMapsEachFoldedByteToItsCharacter) {
    std::string text = "Aé\xffß";  // A, é (2 bytes), an invalid byte, ß (2 bytes)
    std::string out;
    std::vector<std::uint32_t> origin;
    foldInto(text, out, &origin);
    EXPECT_EQ(out, "ae\xffss");
    // One entry for each folded byte, giving the offset where its character starts in the text: é
    // starts at 1 and takes two bytes, so the invalid byte is at 3 and ß at 4, and both bytes of
    // "ss" point to 4.
    EXPECT_EQ(origin, (std::vector<std::uint32_t>{0, 1, 3, 4, 4}));
}

TEST(FoldTest, CharactersAreCountedAsTheyAreShown) {
    EXPECT_EQ(characterCount(""), 0u);
    EXPECT_EQ(characterCount("Café"), 4u);
    // Each invalid byte counts as one character: a, \xff, \xfe and b.
    EXPECT_EQ(characterCount("a\xff\xfe"
                             "b"),
              4u);
    EXPECT_EQ(characterLength("日本"), 3u);
    // The first two bytes of a three-byte character: a cut sequence has length 1, so a caller
    // steps over it byte by byte.
    EXPECT_EQ(characterLength("\xe6\x97"), 1u);
}

}  // namespace
}  // namespace scribrel::search
