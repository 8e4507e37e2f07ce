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
