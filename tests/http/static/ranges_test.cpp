/*
 * Checks how a Range value is read against a known size and how the resulting ranges are written
 * into an answer. parseRange() yields a status and pairs of start and length, which show()
 * flattens into one string so that a table row can hold the whole expectation. contentRange() and
 * multipartByteranges() take such pairs and turn them back into first and last byte positions.
 */
#include "http/static/ranges.h"

#include <gtest/gtest.h>

#include <string>

namespace scribrel::http {
namespace {

std::string show(const RangeSet& s) {
    // Indexed by the number behind the status, so the names must stand in the order of the
    // enumerators.
    static const char* names[] = {"ignore", "satisfiable", "unsatisfiable", "invalid"};
    std::string out = names[static_cast<int>(s.status)];
    for (auto& r : s.ranges) out += " " + std::to_string(r.start) + "+" + std::to_string(r.length);
    return out;
}

TEST(RangesTest, ParseAgainstSize100) {
    struct Case {
        const char* value;
        const char* parsed;
    } cases[] = {
        {"bytes=0-9", "satisfiable 0+10"},
        {"bytes=90-", "satisfiable 90+10"},
        {"bytes=-5", "satisfiable 95+5"},
        {"bytes=-500", "satisfiable 0+100"},
        {"bytes=95-200", "satisfiable 95+5"},
        {"bytes=99-99", "satisfiable 99+1"},
        {"bytes=0-0,-1", "satisfiable 0+1 99+1"},
        {"bytes= 0-1 , , 5-6 ", "satisfiable 0+2 5+2"},
        {"BYTES=0-0", "satisfiable 0+1"},
        {"bytes=0-99999999999999999999999", "satisfiable 0+100"},
        {"bytes=100-", "unsatisfiable"},
        {"bytes=100-200,300-", "unsatisfiable"},
        {"bytes=-0", "unsatisfiable"},
        {"bytes=99999999999999999999999-", "unsatisfiable"},
        {"bytes=200-300,0-1", "satisfiable 0+2"},
        {"bytes=5-1", "invalid"},
        {"bytes=abc", "invalid"},
        {"bytes=1-2-3", "invalid"},
        {"bytes=+1-2", "invalid"},
        {"bytes=-", "invalid"},
        {"bytes=--5", "invalid"},
        {"bytes=0x10-", "invalid"},
        {"bytes=0-1,x", "invalid"},
        {"items=0-1", "ignore"},
        {"bytes 0-1", "ignore"},
        {"bytes=", "ignore"},
        {"", "ignore"},
    };
    // Last positions are inclusive and cut to the size: 95-200 of 100 bytes becomes start 95,
    // length 5. A range wholly past the end is dropped as long as another fits, but one malformed
    // element makes the whole value invalid.
    for (auto& c : cases) EXPECT_EQ(show(parseRange(c.value, 100)), c.parsed) << c.value;
}

// With no bytes at all, even position 0 lies past the end and a suffix has nothing to select.
TEST(RangesTest, EmptyRepresentationSatisfiesNothing) {
    EXPECT_EQ(show(parseRange("bytes=0-", 0)), "unsatisfiable");
    EXPECT_EQ(show(parseRange("bytes=-5", 0)), "unsatisfiable");
}

TEST(RangesTest, ContentRange) {
    EXPECT_EQ(contentRange({0, 10}, 100), "bytes 0-9/100");
    EXPECT_EQ(contentRange({99, 1}, 100), "bytes 99-99/100");
}

TEST(RangesTest, MultipartFramingAndLength) {
    Multipart m = multipartByteranges({{0, 2}, {5, 3}}, "text/plain; charset=utf-8", 10, "BOUND");
    ASSERT_EQ(m.heads.size(), 2u);
    EXPECT_EQ(m.heads[0],
              "--BOUND\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n");
    // Later heads begin with the line break that ends the data of the part before, which the first
    // head has no need of.
    EXPECT_EQ(
        m.heads[1],
        "\r\n--BOUND\r\nContent-Range: bytes 5-7/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n");
    EXPECT_EQ(m.tail, "\r\n--BOUND--\r\n");
    // The 2 and 3 are the bytes of the ranges themselves, which the length counts along with the
    // framing.
    EXPECT_EQ(m.length, m.heads[0].size() + 2 + m.heads[1].size() + 3 + m.tail.size());

    // An empty type leaves the Content-Type line out altogether.
    Multipart untyped = multipartByteranges({{0, 1}, {1, 1}}, "", 2, "B");
    EXPECT_EQ(untyped.heads[0], "--B\r\nContent-Range: bytes 0-0/2\r\n\r\n");
}

TEST(RangesTest, BoundariesAreRandomHex) {
    std::string a = randomBoundary(), b = randomBoundary();
    EXPECT_EQ(a.size(), 60u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Sixty hex digits hold 240 bits, so two equal random boundaries are not to be expected by
    // chance.
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace scribrel::http
