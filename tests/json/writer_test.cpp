#include "json/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace scribrel::json {
namespace {

std::string escaped(std::string_view s) {
    std::string out;
    appendString(out, s);
    return out;
}

struct EscapeCase {
    const char* what;
    std::string in;
    std::string out;  // without the surrounding quotes
};

// Byte for byte, the escapes of every JSON answer.
const std::vector<EscapeCase>& escapeCases() {
    static const std::vector<EscapeCase> cases = {
        {"empty", "", ""},
        {"plain", "hello, world / 'x' ~", "hello, world / 'x' ~"},
        {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
        {"short escapes", "\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {"NUL", std::string("\0", 1), "\\u0000"},
        {"other control bytes", "\x01\x0b\x0e\x1b\x1f", "\\u0001\\u000b\\u000e\\u001b\\u001f"},
        {"html characters", "<a href='x'>&amp;</a>", "\\u003ca href='x'\\u003e\\u0026amp;\\u003c/a\\u003e"},
        {"DEL unchanged", "\x7f", "\x7f"},
        {"two-byte", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"three-byte", "\xe2\x82\xac \xef\xbf\xbf \xee\x80\x80 \xed\x9f\xbf",
         "\xe2\x82\xac \xef\xbf\xbf \xee\x80\x80 \xed\x9f\xbf"},
        {"four-byte", "\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xf0\x90\x80\x80",
         "\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xf0\x90\x80\x80"},
        {"line and paragraph separators",
         "a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a\\u2028b\\u2029"},
        {"neighbours of the separators", "\xe2\x80\xa7\xe2\x80\xaa", "\xe2\x80\xa7\xe2\x80\xaa"},
        {"lone continuation byte",
         "a\x80"
         "b",
         "a\\ufffdb"},
        {"bytes never in UTF-8", "\xff\xfe\xf5\xc0\xc1", "\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd"},
        {"overlong two-byte", "\xc0\xaf", "\\ufffd\\ufffd"},
        {"overlong three-byte", "\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},
        {"overlong four-byte", "\xf0\x8f\xbf\xbf", "\\ufffd\\ufffd\\ufffd\\ufffd"},
        {"encoded surrogate", "\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
        {"truncated at the end", "x\xe2\x82", "x\\ufffd\\ufffd"},
        {"truncated before ASCII", "\xf0\x9f\x98z", "\\ufffd\\ufffd\\ufffdz"},
        {"truncated before a lead byte", "\xc3\xc3\xa9", "\\ufffd\xc3\xa9"},
        {"truncated separator", "\xe2\x80", "\\ufffd\\ufffd"},
        {"invalid byte before a quote", "\xe2\"", "\\ufffd\\\""},
    };
    return cases;
}

TEST(JsonWriterTest, EscapesExactly) {
    for (const EscapeCase& c : escapeCases()) {
        EXPECT_EQ(escaped(c.in), "\"" + c.out + "\"") << c.what;
    }
}

// The word-at-a-time scan must stop at a special byte in any position of a
// word, and the word-at-a-time count must count it there.
TEST(JsonWriterTest, FindsSpecialByteAtEveryOffset) {
    const std::pair<std::string, std::string> specials[] = {
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\n", "\\n"},
        {"\t", "\\t"},
        {"\r", "\\r"},
        {"\x01", "\\u0001"},
        {"\x1f", "\\u001f"},
        {"<", "\\u003c"},
        {">", "\\u003e"},
        {"&", "\\u0026"},
        {"\xff", "\\ufffd"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\xe2\x80\xa9", "\\u2029"},
        {"\x7f", "\x7f"},
        {" ", " "},
    };
    for (const auto& [in, out] : specials) {
        for (std::size_t before = 0; before < 20; ++before) {
            const std::string pad(before, 'a');
            const std::string text = pad + in + "bbbbbbbbbbb";
            EXPECT_EQ(escaped(text), "\"" + pad + out + "bbbbbbbbbbb\"")
                << "offset " << before << " of " << out;
            EXPECT_EQ(encodedSize(text), escaped(text).size()) << "offset " << before << " of " << out;
        }
    }
}

// Escapes (or counts) text a stretch at a time as a reader of a file does
// that sees only step + kCharacterTail bytes at once: each stretch is a copy
// of exactly what the reader holds, so that a look past it is caught (under
// AddressSanitizer), and goes on from where the last stopped. Returns the
// quoted string, or with count its counted length as a string of that many
// bytes' number.
std::string inStretches(const std::string& text, std::size_t step, bool count) {
    std::string out = count ? "" : "\"";
    std::uint64_t counted = 2;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::string_view rest = std::string_view(text).substr(at);
        const bool whole = rest.size() <= step + kCharacterTail;
        const std::vector<char> held(rest.begin(), whole ? rest.end() : rest.begin() + step + kCharacterTail);
        const std::size_t stop = whole ? std::min(step, rest.size()) : step;
        const std::string_view window(held.data(), held.size());
        const std::size_t taken =
            count ? countEscaped(window, stop, counted) : appendEscaped(out, window, stop);
        EXPECT_GE(taken, stop);
        EXPECT_LE(taken, held.size());
        at += taken;
    }
    return count ? std::to_string(counted) : out + "\"";
}

// A text escaped in stretches, or only measured, must agree with the one
// pass of appendString wherever the stretches end: inside a multi-byte
// character, an invalid sequence or a truncated one at the very end.
TEST(JsonWriterTest, EncodingInStretchesWritesWhatOnePassWrites) {
    std::vector<EscapeCase> cases = escapeCases();
    EscapeCase all{"every case in a row", "", ""};
    for (const EscapeCase& c : cases) {
        all.in += c.in + "-";
        all.out += c.out + "-";
    }
    cases.push_back(all);
    // Long enough for whole blocks of sixteen bytes on both sides of each case.
    EscapeCase padded{"every case between runs of text", "", ""};
    for (const EscapeCase& c : cases) {
        padded.in += c.in + std::string(37, 'p');
        padded.out += c.out + std::string(37, 'p');
    }
    cases.push_back(padded);
    // More escapes in a row than a byte can count.
    EscapeCase run{"a long run of escapes", "", ""};
    for (int i = 0; i < 1000; ++i) {
        run.in += "<";
        run.out += "\\u003c";
    }
    cases.push_back(run);
    for (const EscapeCase& c : cases) {
        const std::string whole = "\"" + c.out + "\"";
        EXPECT_EQ(encodedSize(c.in), whole.size()) << c.what;
        for (std::size_t step : std::initializer_list<std::size_t>{1, 2, 3, 5, 8, 13, 16, 31, 1000}) {
            EXPECT_EQ(inStretches(c.in, step, false), whole) << c.what << ", step " << step;
            EXPECT_EQ(inStretches(c.in, step, true), std::to_string(whole.size()))
                << c.what << ", step " << step;
        }
    }
}

// Texts dense with every kind of byte, from a fixed seed: the vector paths
// (blocks of sixteen bytes, runs between escapes, blocks with other bytes
// than ASCII) against the plain one of appendString.
TEST(JsonWriterTest, StretchesAgreeWithOnePassOnDenseTexts) {
    const std::vector<std::string> atoms = {"a",
                                            "bcdefgh",
                                            "\"",
                                            "\\",
                                            "\n",
                                            "\t",
                                            "\x01",
                                            "<",
                                            ">",
                                            "&",
                                            "\x7f",
                                            "\xc3\xa9",
                                            "\xe2\x80\xa8",
                                            "\xf0\x9f\x98\x80",
                                            "\xff",
                                            "\xe2\x82",
                                            std::string(20, 'z')};
    std::uint64_t seed = 42;
    auto random = [&seed](std::size_t n) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return static_cast<std::size_t>((seed >> 33) % n);
    };
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const std::size_t atomsInText = random(120);
        for (std::size_t i = 0; i < atomsInText; ++i) text += atoms[random(atoms.size())];
        const std::string whole = escaped(text);
        ASSERT_EQ(encodedSize(text), whole.size()) << round;
        for (std::size_t step : {std::size_t{7}, std::size_t{16}, std::size_t{64}, text.size() + 1}) {
            ASSERT_EQ(inStretches(text, step, false), whole) << round << ", step " << step;
            ASSERT_EQ(inStretches(text, step, true), std::to_string(whole.size()))
                << round << ", step " << step;
        }
    }
}

TEST(JsonWriterTest, PutsCommasAndColons) {
    Writer w;
    w.beginObject();
    w.key("name");
    w.string("notes");
    w.key("content");
    w.string("a<b");
    w.key("list");
    w.beginArray();
    w.string("x");
    w.null();
    w.beginObject();
    w.endObject();
    w.beginArray();
    w.endArray();
    w.string("y");
    w.number(0);
    w.number(18446744073709551615u);
    w.endArray();
    w.key("after");
    w.null();
    w.endObject();
    const std::string expected =
        R"({"name":"notes","content":"a\u003cb","list":["x",null,{},[],"y",0,18446744073709551615],"after":null})";
    EXPECT_EQ(w.text(), expected);
    EXPECT_EQ(w.finish(), expected + "\n");
}

TEST(JsonWriterTest, FinishAppendsOneLineFeed) {
    Writer object;
    object.beginObject();
    object.key("status");
    object.string("ok");
    object.endObject();
    const std::string health = object.finish();
    EXPECT_EQ(health, "{\"status\":\"ok\"}\n");
    EXPECT_EQ(health.size(), 16u);

    Writer absent;
    absent.null();
    EXPECT_EQ(absent.finish(), "null\n");

    Writer names;
    names.beginArray();
    names.string("hello");
    names.string("notes");
    names.endArray();
    EXPECT_EQ(names.finish(), "[\"hello\",\"notes\"]\n");
}

}  // namespace
}  // namespace scribrel::json
