/*
 * Pins the conversion between HTTP date text and seconds since 1970 in both directions. Reading
 * takes three spellings of a date and gives no value for anything malformed or impossible; writing
 * produces one fixed form and gives no value past the year 9999. Round trips tie the two together,
 * and the clock brackets the date the engine puts in its answers.
 */
#include "http/date.h"

#include <gtest/gtest.h>

#include <ctime>

#include "http/framing.h"

namespace scribrel::http {
namespace {

TEST(HttpDateTest, ReadsTheThreeForms) {
    // 784111777 is Sun, 06 Nov 1994 08:49:37 GMT.
    struct Case {
        const char* text;
        // No value means the text must be refused. It has to be distinct from 0 and -1, which are
        // real results for the seconds around the start of 1970.
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"Sun Nov 16 08:49:37 1994", 784111777 + 10 * 86400},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
        {"Tuesday, 01-Jan-30 00:00:00 GMT", 1893456000},  // two-digit years below 69 are 20xx
        {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
        {"sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 29 Feb 1900 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
        {"Sun, 06 Xyz 1994 08:49:37 GMT", std::nullopt},
        {"784111777", std::nullopt},
        {"", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(parseHttpDate(c.text), c.seconds) << c.text;
}

TEST(HttpDateTest, WritesImfFixdate) {
    EXPECT_EQ(formatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(formatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(formatHttpDate(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
    EXPECT_EQ(formatHttpDate(951825600), "Tue, 29 Feb 2000 12:00:00 GMT");
    EXPECT_EQ(formatHttpDate(253402300800), std::nullopt);  // year 10000
    // The first value lies about 999 years before 1970, so its year has three significant digits
    // and must still read back; the last is the final second of year 9999.
    for (std::int64_t t : {-86400LL * 365 * 1000, -1LL, 1LL, 1700000000LL, 253402300799LL})
        EXPECT_EQ(parseHttpDate(*formatHttpDate(t)), t) << t;
}

// The Date line of every answer is the current second in the same form.
TEST(HttpDateTest, TheEnginesDateIsTheCurrentSecond) {
    // Reading the clock on both sides keeps the check valid when the second changes between the
    // calls.
    std::int64_t before = std::time(nullptr);
    std::optional<std::int64_t> now = parseHttpDate(httpDate());
    std::int64_t after = std::time(nullptr);
    ASSERT_TRUE(now) << httpDate();
    EXPECT_GE(*now, before);
    EXPECT_LE(*now, after);
    EXPECT_EQ(formatHttpDate(*now), httpDate());
}

}  // namespace
}  // namespace scribrel::http
