/*
 * Runs a table of entity tag list values through parseEntityTagList and compares the star flag,
 * the number of tags and the malformed flag.
 */
#include "http/static/conditional.h"

#include <gtest/gtest.h>

namespace scribrel::http {
namespace {

TEST(ConditionalTest, EntityTagLists) {
    // In "a" "b" the comma is missing, so one tag counts and the list is malformed.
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
