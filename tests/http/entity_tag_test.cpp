#include "http/entity_tag.h"

#include <gtest/gtest.h>

#include <string>

namespace scribrel::http {
namespace {

// The elements as one line: "*" for a star, the tag as sent, "?" for
// anything else, "~" after an element that runs on without a comma.
std::string render(const EntityTagList& list) {
    std::string out;
    for (const EntityTagElement& e : list.elements) {
        if (!out.empty()) out += ' ';
        switch (e.kind) {
            case EntityTagElement::Kind::kStar:
                out += '*';
                break;
            case EntityTagElement::Kind::kTag:
                out += (e.tag.weak ? "W/" : "") + e.tag.opaque;
                break;
            case EntityTagElement::Kind::kOther:
                out += '?';
                break;
        }
        if (e.kind != EntityTagElement::Kind::kOther && !e.ended) out += '~';
    }
    return out;
}

TEST(EntityTagTest, Lists) {
    struct Case {
        std::string value;
        bool any;
        std::string elements;
    } cases[] = {
        {"*", true, "*"},
        {" *\t", true, "*"},
        {"*,", false, "*"},
        {"*, *", false, "* *"},
        {" \"a\" , * ", false, "\"a\" *"},
        {"\"a\"", false, "\"a\""},
        {"\"\"", false, "\"\""},
        {"W/\"a\", \"b,c\" ,", false, "W/\"a\" \"b,c\""},
        {"\"a\"\t,\tW/\"b\"", false, "\"a\" W/\"b\""},
        {"\"\xe9t\xe9\"", false, "\"\xe9t\xe9\""},
        {"", false, ""},
        {" , ,", false, ""},
        {"a", false, "?"},
        {"junk, \"a\"", false, "? \"a\""},
        {"\"unterminated", false, "?"},
        {"\"a\x7f\"", false, "?"},
        {"W/", false, "?"},
        {"w/\"a\"", false, "?"},
        {"\"a\" \"b\"", false, "\"a\"~"},
        {"*x, \"a\"", false, "*~ \"a\""},
        // Reading resumes at the next comma, even one inside what looked
        // like a tag.
        {"\"a,b\"x, \"c\"", false, "\"a,b\"~ ? \"c\""},
    };
    for (const Case& c : cases) {
        EntityTagList list = parseEntityTagList(c.value);
        EXPECT_EQ(list.any, c.any) << c.value;
        EXPECT_EQ(render(list), c.elements) << c.value;
    }
}

}  // namespace
}  // namespace scribrel::http
