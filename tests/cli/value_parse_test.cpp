/*
 * Runs accepted and rejected texts through parseInt64 and parseBool and checks the value or the
 * exact error wording. Both return a result that tests true on success and is dereferenced for the
 * value, and otherwise carries an error whose text quotes the input. Integer failures come in two
 * kinds, invalid syntax and value out of range, and a text that is both counts as invalid syntax.
 */
#include "cli/value_parse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace scribrel::cli {
namespace {

// A bare leading zero means octal, so 017620 is 8080, and a long run of zeros before a 1 does not
// overflow. One underscore may follow a base prefix or stand between digits.
TEST(ParseInt64Test, AcceptsEveryBaseSignAndUnderscoreForm) {
    struct Case {
        std::string text;
        std::int64_t want;
    } cases[] = {
        {"8080", 8080},
        {"+8080", 8080},
        {"-8080", -8080},
        {"0", 0},
        {"-0", 0},
        {"0x1F90", 8080},
        {"0X1f90", 8080},
        {"017620", 8080},
        {"0o17620", 8080},
        {"0O17620", 8080},
        {"0b1111110010000", 8080},
        {"0B1111110010000", 8080},
        {"8_080", 8080},
        {"0x_1F_90", 8080},
        {"0_17620", 8080},
        {"-0x1F90", -8080},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"0x7fffffffffffffff", std::numeric_limits<std::int64_t>::max()},
        {"-0x8000000000000000", std::numeric_limits<std::int64_t>::min()},
        {"00000000000000000000000000001", 1},
    };
    for (const auto& c : cases) {
        auto r = parseInt64(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error().text();
        EXPECT_EQ(*r, c.want) << c.text;
    }
}

// 08 and 0o8 fail because 8 is no octal digit, and an underscore fails when doubled, leading or
// trailing.
TEST(ParseInt64Test, RejectsMalformedTextAsInvalidSyntax) {
    for (std::string text : {"",      "abc",   "8080.0", "--host", "+",    "-",  "+-1",   " 8080", "8080 ",
                             "1e3",   "0x",    "0b",     "0o",     "0x-1", "08", "0b102", "0o8",   "0xG",
                             "_8080", "8080_", "8__080", "0x__1",  "0_",   "_",  "8 080", "\xff"}) {
        auto r = parseInt64(text);
        ASSERT_FALSE(r) << text;
        EXPECT_TRUE(r.error().text().ends_with(": invalid syntax")) << r.error().text();
    }
    EXPECT_EQ(parseInt64("abc").error().text(), "parsing \"abc\": invalid syntax");
    EXPECT_EQ(parseInt64("").error().text(), "parsing \"\": invalid syntax");
}

TEST(ParseInt64Test, RejectsTooLargeValuesAsOutOfRange) {
    // The limits are missed by one here: 9223372036854775808 is refused, though the same digits
    // with a minus sign are the accepted minimum.
    for (std::string text : {std::string("99999999999999999999"), std::string("9223372036854775808"),
                             std::string("-9223372036854775809"), std::string("0x8000000000000000"),
                             "0b1" + std::string(64, '0'), std::string("-99_999_999_999_999_999_999")}) {
        auto r = parseInt64(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().text(), "parsing \"" + text + "\": value out of range");
    }
}

TEST(ParseInt64Test, MalformedTextIsNotReportedAsOutOfRange) {
    // A text that would overflow before its fault is reached is still malformed.
    EXPECT_EQ(parseInt64("99999999999999999999x").error().text(),
              "parsing \"99999999999999999999x\": invalid syntax");
}

// Only all-lower, all-upper and capitalised spellings count, so tRUE and truE fail.
TEST(ParseBoolTest, AcceptsExactlyTheTwelveWords) {
    for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
        auto r = parseBool(t);
        ASSERT_TRUE(r) << t;
        EXPECT_TRUE(*r) << t;
    }
    for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
        auto r = parseBool(f);
        ASSERT_TRUE(r) << f;
        EXPECT_FALSE(*r) << f;
    }
    for (const char* bad : {"", "yes", "no", "tRUE", "on", "2", " true", "truE"}) {
        auto r = parseBool(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().text(), "parsing " + std::string("\"") + bad + "\": invalid syntax");
    }
}

}  // namespace
}  // namespace scribrel::cli
