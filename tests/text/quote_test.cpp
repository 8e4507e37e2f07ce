/*
 * Pins down how text is quoted for display, how characters are counted in possibly broken UTF-8,
 * and which code points count as graphic. The three belong together: quoting keeps graphic
 * characters and escapes others, and a byte that is not part of valid UTF-8 is treated as a
 * character of its own.
 */
#include "text/quote.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "text/graphic.h"

namespace scribrel::text {
namespace {

TEST(QuoteTest, EscapesWithBackslashesAndKeepsPrintableText) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"", R"("")"},
        {"./data", R"("./data")"},
        {"a b", R"("a b")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"it's", R"("it's")"},
        {"back\\slash", R"("back\\slash")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("nul\0x", 5), R"("nul\x00x")"},
        {"\x1b[31m", R"("\x1b[31m")"},
        {"\x7f", R"("\x7f")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},            // é stays
        {"\xe2\x82\xac", "\"\xe2\x82\xac\""},          // € (a symbol) stays
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // an emoji stays
        {"\xc2\xa0", R"("\u00a0")"},                   // no-break space
        {"\xe2\x80\x8b", R"("\u200b")"},               // zero-width space (format)
        {"\xee\x80\x80", R"("\ue000")"},               // private use
        {"\xf3\xa0\x80\x81", R"("\U000e0001")"},       // language tag (format)
        {"\xc2\x85", R"("\u0085")"},                   // C1 control
        {"\xff", R"("\xff")"},                         // not UTF-8
        {"\xc3", R"("\xc3")"},                         // cut sequence
        {"\xc0\xaf", R"("\xc0\xaf")"},                 // overlong form
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},         // surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(QuoteTest, QuotesOneCharacterInSingleQuotes) {
    EXPECT_EQ(quoteChar("p"), "'p'");
    // The delimiter decides what is escaped: here the single quote is and the double quote is not,
    // the reverse of quote.
    EXPECT_EQ(quoteChar("'"), R"('\'')");
    EXPECT_EQ(quoteChar("\""), "'\"'");
    EXPECT_EQ(quoteChar("\n"), R"('\n')");
    EXPECT_EQ(quoteChar("\xc3\xa9"), "'\xc3\xa9'");
    EXPECT_EQ(quoteChar("\xff"), R"('\xff')");
}

TEST(QuoteTest, CountsCharactersNotBytes) {
    EXPECT_EQ(charCount(""), 0u);
    EXPECT_EQ(charCount("--data-dir"), 10u);
    EXPECT_EQ(charCount("caf\xc3\xa9"), 4u);
    EXPECT_EQ(charCount("\xff\xfe"), 2u);
    EXPECT_EQ(charCount("\xf0\x9f\x98\x80!"), 2u);
    // A cut sequence counts byte by byte: these two bytes begin a three-byte character that never
    // ends, so they make 2.
    EXPECT_EQ(charCount("\xe2\x82"), 2u);
    // charLength gives the bytes of the first character only. In the next case x cannot continue
    // 0xc3, so that byte stands alone with length 1.
    EXPECT_EQ(charLength("\xc3\xa9x"), 2u);
    EXPECT_EQ(charLength("\xc3x"), 1u);
}

TEST(QuoteTest, GraphicTableEdges) {
    // Every ASCII printable but space is graphic; space is let through by the quoting itself.
    for (char32_t c = 0x21; c < 0x7F; ++c)
        EXPECT_TRUE(isGraphic(c)) << std::hex << static_cast<std::uint32_t>(c);
    // 0xAD lies between the graphic 0xAC and 0xAE, so a range running across it would show here.
    // 0xD800 is a surrogate and 0x110000 is one past the last code point.
    for (char32_t c : {0x0u, 0x1Fu, 0x20u, 0x7Fu, 0x9Fu, 0xA0u, 0xADu, 0xD800u, 0x110000u})
        EXPECT_FALSE(isGraphic(c)) << std::hex << static_cast<std::uint32_t>(c);
    for (char32_t c : {0xA1u, 0xACu, 0xAEu, 0x1F600u, 0x20000u})
        EXPECT_TRUE(isGraphic(c)) << std::hex << static_cast<std::uint32_t>(c);
    // The ranges must be sorted and disjoint for the binary search.
    for (std::size_t i = 0; i < detail::kGraphicRangeCount; ++i) {
        EXPECT_LE(detail::kGraphicRanges[i].first, detail::kGraphicRanges[i].last);
        if (i > 0) {
            // The + 1 also forbids ranges that touch: 5 to 7 followed by 8 to 9 fails, since 8 is
            // not less than 8, and must be written as one range.
            EXPECT_LT(detail::kGraphicRanges[i - 1].last + 1, detail::kGraphicRanges[i].first);
        }
    }
}

}  // namespace
}  // namespace scribrel::text
