#include "http/static/conditional.h"

#include <gtest/gtest.h>

#include "http/date.h"

namespace scribrel::http {
namespace {

TEST(ConditionalTest, HttpDateForms) {
    // 784111777 is Sun, 06 Nov 1994 08:49:37 GMT.
    struct Case {
        const char* text;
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

TEST(ConditionalTest, FormatsImfFixdate) {
    EXPECT_EQ(formatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(formatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(formatHttpDate(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
    EXPECT_EQ(formatHttpDate(951825600), "Tue, 29 Feb 2000 12:00:00 GMT");
    EXPECT_EQ(formatHttpDate(253402300800), std::nullopt);  // year 10000
    for (std::int64_t t : {-86400LL * 365 * 1000, -1LL, 1LL, 1700000000LL, 253402300799LL})
        EXPECT_EQ(parseHttpDate(*formatHttpDate(t)), t) << t;
}

TEST(ConditionalTest, EntityTagLists) {
    struct Case {
        const char* value;
        bool any;
        size_t tags;
        bool malformed;
    } cases[] = {
        {"*", true, 0, false},
        {"\"a\"", false, 1, false},
        {"W/\"a\", \"b,c\" ,", false, 2, false},
        {" \"a\" , * ", true, 1, false},
        {"\"a\" \"b\"", false, 1, true},
        {"a", false, 0, true},
        {"\"unterminated", false, 0, true},
        {"", false, 0, false},
    };
    for (auto& c : cases) {
        auto l = parseEntityTagList(c.value);
        EXPECT_EQ(l.any, c.any) << c.value;
        EXPECT_EQ(l.tags, c.tags) << c.value;
        EXPECT_EQ(l.malformed, c.malformed) << c.value;
    }
}

}  // namespace
}  // namespace scribrel::http
