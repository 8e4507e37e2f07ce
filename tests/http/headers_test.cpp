#include "http/headers.h"

#include <gtest/gtest.h>

#include <string>

namespace scribrel::http {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(HeadersTest, SetReplacesEveryValueInPlaceAndKeepsTheFirstSpelling) {
    Headers h;
    h.add("Vary", "a");
    h.add("content-type", "text/plain");
    h.add("VARY", "b");
    h.add("X-Last", "z");
    h.set("Vary", "c");
    h.set("Content-Type", "application/json");
    EXPECT_EQ(h.all(), (Fields{{"Vary", "c"}, {"content-type", "application/json"}, {"X-Last", "z"}}));
    EXPECT_EQ(h.get("CONTENT-TYPE"), "application/json");
    EXPECT_EQ(h.field(1).line, "content-type: application/json\r\n");
    h.erase("vary");
    EXPECT_EQ(h.all(), (Fields{{"content-type", "application/json"}, {"X-Last", "z"}}));
    EXPECT_FALSE(h.get("Vary"));
    h.clear();
    EXPECT_EQ(h.size(), 0u);
}

TEST(HeadersTest, LineBreaksInNamesAndValuesBecomeSpaces) {
    Headers h;
    h.set("X-A\r\nX-Evil", "1\r\n\r\nbody");
    h.add("X-B", "\n");
    EXPECT_EQ(h.field(0).line, "X-A  X-Evil: 1    body\r\n");
    EXPECT_EQ(h.get("X-B"), " ");
}

TEST(HeadersTest, ALineBreakAnywhereInALongLineBecomesASpace) {
    // Lines of every length up to a few of the sixteen-byte steps the check
    // takes, with CR or LF at each place of the value (the last, partial
    // step included) and none at all.
    for (size_t length = 0; length <= 70; ++length) {
        for (size_t at = 0; at <= length; ++at) {
            for (char c : {'\r', '\n'}) {
                std::string value(length, 'v');
                if (at < length) value[at] = c;
                Headers h;
                h.add("X-Long-Field-Name", value);
                std::string expected = value;
                if (at < length) expected[at] = ' ';
                ASSERT_EQ(h.field(0).line, "X-Long-Field-Name: " + expected + "\r\n")
                    << "length " << length << ", at " << at;
            }
        }
    }
}

TEST(HeadersTest, CopiesAndMovesKeepEveryField) {
    // Few fields stay in place, many go to the heap: both kinds copied and
    // moved, into holders of either kind.
    for (int count : {2, 40}) {
        SCOPED_TRACE(count);
        Headers h;
        for (int i = 0; i < count; ++i)
            h.add("X-" + std::to_string(i), std::string(20, static_cast<char>('a' + i % 26)));
        const Fields all = h.all();
        Headers copy(h);
        EXPECT_EQ(copy.all(), all);
        Headers small, big;
        small.add("X-Old", "1");
        for (int i = 0; i < 40; ++i) big.add("X-Old-" + std::to_string(i), std::string(20, 'o'));
        small = copy;
        big = copy;
        EXPECT_EQ(small.all(), all);
        EXPECT_EQ(big.all(), all);
        Headers moved(std::move(copy));
        EXPECT_EQ(moved.all(), all);
        small = std::move(moved);
        EXPECT_EQ(small.all(), all);
        small.add("X-After", "2");
        EXPECT_EQ(small.get("X-After"), "2");
        EXPECT_EQ(h.all(), all);
    }
}

TEST(HeadersTest, SettingFieldsFromOthersIsSetThenAddForEach) {
    Headers fields;
    fields.add("Vary", "a");
    fields.add("X-One", "1");
    fields.add("vary", "b");
    // Into none: the same fields.
    Headers empty;
    empty.set(fields);
    EXPECT_EQ(empty.all(), fields.all());
    // Into some: a name already there keeps its place and takes the values.
    Headers some;
    some.add("VARY", "old");
    some.add("X-Two", "2");
    some.add("Vary", "older");
    some.set(fields);
    EXPECT_EQ(some.all(), (Fields{{"VARY", "a"}, {"X-Two", "2"}, {"X-One", "1"}, {"vary", "b"}}));
}

TEST(HeadersTest, AValueTakenFromTheSameFieldsSurvivesTheirGrowth) {
    // Each add may move the buffer the earlier value lives in.
    Headers h;
    h.add("X-Seed", std::string(40, 's'));
    for (int i = 0; i < 40; ++i) h.add("X-Copy-" + std::to_string(i), *h.get("X-Seed"));
    h.set("X-Seed", *h.get("X-Copy-39"));
    for (size_t i = 0; i < h.size(); ++i) EXPECT_EQ(h.field(i).value, std::string(40, 's')) << i;
}

TEST(HeadersTest, EmptyNamesAndValues) {
    Headers h;
    h.add("", "");
    h.add("X-Empty", "");
    EXPECT_EQ(h.field(0).line, ": \r\n");
    EXPECT_EQ(h.get("X-Empty"), "");
    EXPECT_TRUE(h.has(""));
}

}  // namespace
}  // namespace scribrel::http
