/*
 * Drives ObjectReader, which decodes a JSON object from chunks of bytes and keeps the string
 * values of the members it was told to look for. Input goes in through feed(), which reports
 * whether it needs more, is done or has failed, and finish() says that no more will come.
 * decodeChunks() wraps that sequence and packs the result into an Outcome, so that whole results
 * can be compared. The tables of accepted and rejected bodies serve both the tests that decode in
 * one piece and the one that cuts bodies at each offset. Later tests cover early endings, nesting
 * depth, name matching and reading back what Writer wrote.
 */
#include "json/reader.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "json/writer.h"

namespace scribrel::json {
namespace {

using State = ObjectReader::State;

// U+FFFD in UTF-8, which the reader puts in place of what it cannot decode. It stands for one bad
// byte or one lone surrogate escape, so the expected texts below count them exactly.
const std::string kFffd = "\xef\xbf\xbd";

// What one decode shows to the outside. The error text takes part in the comparison, so cutting a
// body differently may not change the message either.
struct Outcome {
    State state;
    std::string name;
    std::string content;
    std::string error;

    bool operator==(const Outcome&) const = default;
};

// GoogleTest prints a failed comparison through this operator; without it the object would appear
// as raw bytes.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << (o.state == State::kDone     ? "Done"
                  : o.state == State::kFailed ? "Failed"
                                              : "NeedMore")
              << " name=[" << o.name << "] content=[" << o.content << "] error=[" << o.error << "]";
}

Outcome outcome(ObjectReader& r, State s) {
    // The numbers follow the order of the names given to the reader, so it must have been made
    // with at least two, name first and content second.
    return {s, r.field(0), r.field(1), r.error()};
}

// Decodes `in` as a request body, cut into chunks of the given sizes (the rest
// in one last chunk), then ends the input unless the value already ended.
Outcome decodeChunks(std::string_view in, const std::vector<std::size_t>& sizes) {
    ObjectReader r({"name", "content"});
    State s = State::kNeedMore;
    std::size_t at = 0;
    for (std::size_t n : sizes) {
        // Once the value has ended or failed, the remaining sizes are skipped and the rest of the
        // input is never fed.
        if (s != State::kNeedMore) break;
        // Keeps the chunk inside the input, so `at` never passes in.size() and the subtraction
        // cannot wrap. With 2 bytes left, a size of 5 becomes 2; a size of 0 feeds an empty chunk.
        n = std::min(n, in.size() - at);
        s = r.feed(in.substr(at, n));
        at += n;
    }
    if (s == State::kNeedMore && at < in.size()) s = r.feed(in.substr(at));
    // Input that stops too early is still waiting at this point. A body of "{" gets NeedMore from
    // feed() and becomes a failure only here.
    if (s == State::kNeedMore) s = r.finish();
    return outcome(r, s);
}

Outcome decode(std::string_view in) {
    // Without sizes the loop is skipped and the body goes in as one chunk. An empty body is not
    // fed at all and goes straight to finish().
    return decodeChunks(in, {});
}

// A body that must decode, with the two fields it must leave. An empty expected field can mean a
// member that is missing, null or ignored.
struct AcceptCase {
    const char* what;
    std::string body;
    std::string name;
    std::string content;
};

const std::vector<AcceptCase>& acceptCases() {
    static const std::vector<AcceptCase> cases = {
        {"empty object", "{}", "", ""},
        {"null", "null", "", ""},
        {"both members", R"({"name":"notes","content":"hello"})", "notes", "hello"},
        {"whitespace everywhere", " \t\r\n{ \"name\" :\n\"a\" , \"content\"\t:\r\"b\" }", "a", "b"},
        {"text after the object ignored", "{\"name\":\"a\"} {\"name\":\"b\"} ]] \xff", "a", ""},
        {"closing brace after the object ignored", R"({"name":"a"}})", "a", ""},
        {"text after null ignored", "nullnull", "", ""},
        {"case-insensitive names", R"({"NAME":"a","Content":"b"})", "a", "b"},
        {"last exact match wins", R"({"name":"a","name":"b"})", "b", ""},
        {"last folded match wins", R"({"name":"a","nAmE":"b"})", "b", ""},
        {"exact match does not outrank a later folded one", R"({"NAME":"a","name":"b","Name":"c"})", "c", ""},
        {"null member leaves the field as it was", R"({"name":"a","name":null,"content":null})", "a", ""},
        {"names are matched after unescaping", R"({"n\u0061me":"a","\u0043ONTENT":"b"})", "a", "b"},
        {"similar names are ignored", R"({"names":"a","nam":"b","name ":"c"," name":"d"})", "", ""},
        {"nested names do not match", R"({"x":{"name":"inner","content":[{"name":"deep"}]}})", "", ""},
        {"ignored values of every kind",
         R"({"a":{"b":[1,-0,0.5,-12.5e-3,1E+9,2e9,true,false,null,"s\"\\",{},[]]},"name":"n"})", "n", ""},
        {"ignored string with invalid UTF-8 and escapes", "{\"x\":\"\xff\\ud800\\n\",\"name\":\"n\"}", "n",
         ""},
        {"simple escapes", R"({"name":"\"\\\/\b\f\n\r\t"})", "\"\\/\b\f\n\r\t", ""},
        {"four-digit escapes", R"({"name":"\u0041\u00e9\u20AC\uFFFF"})", "A\xc3\xa9\xe2\x82\xac\xef\xbf\xbf",
         ""},
        {"NUL escape", R"({"name":"a\u0000b"})", std::string("a\0b", 3), ""},
        {"surrogate pair", R"({"name":"\ud83d\ude00\uDBFF\uDFFF"})", "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", ""},
        {"lone high surrogate at the end", R"({"name":"\ud800"})", kFffd, ""},
        {"lone low surrogate", R"({"name":"\udc00x"})", kFffd + "x", ""},
        {"high surrogate before a character", R"({"name":"\ud800x"})", kFffd + "x", ""},
        {"high surrogate before another escape", R"({"name":"\ud800\n"})", kFffd + "\n", ""},
        {"high surrogate before a non-surrogate", R"({"name":"\ud800\u0041"})", kFffd + "A", ""},
        {"high surrogate before a pair", R"({"name":"\ud800\ud800\udc00"})", kFffd + "\xf0\x90\x80\x80", ""},
        {"low then high", R"({"name":"\udc00\ud800"})", kFffd + kFffd, ""},
        {"raw UTF-8 kept", "{\"name\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \x7f\"}",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \x7f", ""},
        {"raw separators kept", "{\"name\":\"\xe2\x80\xa8\"}", "\xe2\x80\xa8", ""},
        {"invalid byte replaced",
         "{\"name\":\"a\xff"
         "b\"}",
         "a" + kFffd + "b", ""},
        {"each byte of an overlong form replaced", "{\"name\":\"\xc0\xaf\xe0\x80\xaf\"}",
         kFffd + kFffd + kFffd + kFffd + kFffd, ""},
        {"encoded surrogate replaced byte by byte", "{\"name\":\"\xed\xa0\x80\"}", kFffd + kFffd + kFffd, ""},
        {"above U+10FFFF replaced", "{\"name\":\"\xf4\x90\x80\x80\"}", kFffd + kFffd + kFffd + kFffd, ""},
        {"truncated sequence before the quote", "{\"name\":\"\xf0\x9f\x98\"}", kFffd + kFffd + kFffd, ""},
        {"truncated sequence before ASCII", "{\"name\":\"\xe2\x82z\"}", kFffd + kFffd + "z", ""},
        {"truncated sequence before a lead", "{\"name\":\"\xc3\xc3\xa9\"}", kFffd + "\xc3\xa9", ""},
        {"truncated sequence before an escape", "{\"name\":\"\xe2\\n\"}", kFffd + "\n", ""},
        {"long member name ignored", "{\"" + std::string(100000, 'n') + "\":\"x\",\"content\":\"c\"}", "",
         "c"},
    };
    return cases;
}

const std::vector<std::string>& rejectCases() {
    // The bodies fail for different reasons: a top-level value that is neither object nor null, an
    // end inside some construct, a wanted member that is not a string, or bad syntax. Members
    // nobody asked for must still be well formed, so {"a":01} is refused although "a" is ignored.
    // Text after the closing brace is no reason to fail and so has no row here.
    static const std::vector<std::string> cases = {
        "",
        " \t\r\n ",
        "[]",
        "[{\"name\":\"a\"}]",
        "\"name\"",
        "1",
        "-1",
        "true",
        "false",
        "nul",
        "nulx",
        "Null",
        "\xef\xbb\xbf{}",  // byte order mark
        "\x0b{}",          // not JSON whitespace
        "{",
        "{\"name\"",
        "{\"name\":",
        "{\"name\":\"abc",
        "{\"name\":\"a\"",
        "{\"name\":\"a\",",
        "{\"name\":\"a\\",
        "{\"name\":\"\\u12",
        "{\"name\":\"\xe2\x82",
        "{\"x\":[1,2",
        "{\"x\":12",
        "{\"x\":tr",
        "{\"name\":1}",
        "{\"name\":-1.5}",
        "{\"name\":true}",
        "{\"NAME\":false}",
        "{\"content\":[]}",
        "{\"content\":{}}",
        "{\"name\":\"a\x01\"}",
        "{\"x\":\"\x1f\"}",
        "{\"x\":\"a\nb\"}",
        "{\"\x7f\t\":1}",
        "{\"name\":\"\\x\"}",
        "{\"name\":\"\\U0041\"}",
        "{\"name\":\"\\u12g4\"}",
        "{\"name\":\"\\ud800\\x\"}",
        "{name:\"a\"}",
        "{'name':'a'}",
        "{\"a\" 1}",
        "{\"a\":1,}",
        "{,}",
        "{\"a\":1 \"b\":2}",
        "{\"a\":[1,]}",
        "{\"a\":[,1]}",
        "{\"a\":[1 2]}",
        "{\"a\":]}",
        "{\"a\":[}",
        "{\"a\":\"x\"]",
        "{\"a\":[1}",
        "{\"a\":01}",
        "{\"a\":-}",
        "{\"a\":1.}",
        "{\"a\":.5}",
        "{\"a\":1e}",
        "{\"a\":1e+}",
        "{\"a\":+1}",
        "{\"a\":0x10}",
        "{\"a\":NaN}",
        "{\"a\":True}",
        "{\"a\":nul}",
        "{\"a\":undefined}",
    };
    return cases;
}

TEST(JsonReaderTest, AcceptsWithFields) {
    for (const AcceptCase& c : acceptCases()) {
        // The parentheses around the Outcome keep the commas inside its braces from splitting the
        // macro's arguments.
        EXPECT_EQ(decode(c.body), (Outcome{State::kDone, c.name, c.content, ""})) << c.what;
    }
}

TEST(JsonReaderTest, Rejects) {
    for (const std::string& body : rejectCases()) {
        const Outcome o = decode(body);
        EXPECT_EQ(o.state, State::kFailed) << "[" << body << "] gave " << o;
        EXPECT_FALSE(o.error.empty()) << body;
    }
}

TEST(JsonReaderTest, ErrorTextsNameTheProblem) {
    EXPECT_EQ(decode("").error, "empty body: no JSON value");
    EXPECT_EQ(decode("{\"name\":\"a").error, "unexpected end of JSON input");
    // The message gives the name as the reader was told it, not as the body spells it.
    EXPECT_EQ(decode("{\"Name\":7}").error, "cannot unmarshal number into field \"name\" of type string");
    EXPECT_EQ(decode("[1]").error, "cannot unmarshal array into an object");
    EXPECT_EQ(decode("{\"a\":x}").error, "invalid character 'x' looking for beginning of value");
    EXPECT_EQ(decode("{\"a\":\"\x01\"}").error, "invalid character byte 0x01 in string literal");
}

// Whatever the chunking, the outcome is that of the body in one piece.
TEST(JsonReaderTest, ChunkSplitDoesNotChangeTheOutcome) {
    std::vector<std::string> bodies;
    for (const AcceptCase& c : acceptCases()) {
        // Leaves out the body with the 100000-letter name. Cutting it at each offset would mean
        // some 100000 decodes of 100000 bytes, about ten billion bytes in all.
        if (c.body.size() < 1000) bodies.push_back(c.body);
    }
    for (const std::string& b : rejectCases()) bodies.push_back(b);
    for (const std::string& body : bodies) {
        const Outcome whole = decode(body);
        // Both ends are included: a cut at 0 makes the first chunk empty, and a cut at body.size()
        // leaves no second one. In between, cuts fall inside escapes, UTF-8 sequences, numbers and
        // literals, so the reader has to carry each of these from one feed() to the next.
        for (std::size_t cut = 0; cut <= body.size(); ++cut) {
            ASSERT_EQ(decodeChunks(body, {cut}), whole) << "[" << body << "] cut at " << cut;
        }
        ASSERT_EQ(decodeChunks(body, std::vector<std::size_t>(body.size(), 1)), whole)
            << "[" << body << "] bytewise";
    }
}

TEST(JsonReaderTest, DoneAsSoonAsTheValueEnds) {
    for (const std::string body : {"{\"name\":\"a\"}", "null", " {\"x\":[{}]}"}) {
        ObjectReader r({"name", "content"});
        // Feeds all but the last byte, which is held back for the check that it alone brings the
        // end.
        for (std::size_t i = 0; i + 1 < body.size(); ++i) {
            ASSERT_EQ(r.feed(body.substr(i, 1)), State::kNeedMore) << body << " at " << i;
        }
        EXPECT_EQ(r.feed(body.substr(body.size() - 1)), State::kDone) << body;
        // Later input is neither needed nor looked at.
        EXPECT_EQ(r.feed("{\"name\":\"other\""), State::kDone);
        EXPECT_EQ(r.finish(), State::kDone);
        // The third character is n only in the first body, the one with a name member. The value
        // "other", fed after the end, must not have replaced it.
        EXPECT_EQ(r.field(0), body[2] == 'n' ? "a" : "");
    }
}

TEST(JsonReaderTest, FailsWithoutWaitingForTheEnd) {
    ObjectReader r({"name", "content"});
    // The first digit already shows that the value is not a string, so the failure does not wait
    // for the number to end. It also lasts: neither the closing bytes nor finish() clears it.
    EXPECT_EQ(r.feed("{\"name\":12"), State::kFailed);
    EXPECT_EQ(r.feed("\"}"), State::kFailed);
    EXPECT_EQ(r.finish(), State::kFailed);
}

// Nesting depth counts open objects and arrays, the top-level object being level 1.
std::string nested(std::size_t levels, bool objects) {
    std::string s = "{\"x\":";
    // Starts at 2 because the outer object is level 1, and stops short of `levels` because the
    // empty pair added next is the innermost level. For 3 levels of arrays this gives
    // {"x":[[]],"name":"deep"}. It needs at least 2 levels, as the outer object and the innermost
    // pair are written in any case.
    for (std::size_t i = 2; i < levels; ++i) s += objects ? "{\"x\":" : "[";
    s += objects ? "{}" : "[]";
    for (std::size_t i = 2; i < levels; ++i) s += objects ? "}" : "]";
    return s + ",\"name\":\"deep\"}";
}

TEST(JsonReaderTest, DepthLimit) {
    for (bool objects : {false, true}) {
        EXPECT_EQ(decode(nested(ObjectReader::kMaxDepth, objects)).state, State::kDone) << objects;
        // The name member follows the nested value, so finding it shows that the reader counted
        // its way back up to level 1.
        EXPECT_EQ(decode(nested(ObjectReader::kMaxDepth, objects)).name, "deep") << objects;
        EXPECT_EQ(decode(nested(ObjectReader::kMaxDepth + 1, objects)).state, State::kFailed) << objects;
    }
    // The opening bracket of level 10001 fails at once, without the rest of the body.
    ObjectReader r({"name"});
    // The outer object and kMaxDepth - 1 brackets make exactly kMaxDepth open levels, the most
    // that is allowed.
    EXPECT_EQ(r.feed("{\"x\":" + std::string(ObjectReader::kMaxDepth - 1, '[')), State::kNeedMore);
    EXPECT_EQ(r.feed("["), State::kFailed);
    EXPECT_NE(r.error().find("depth"), std::string::npos) << r.error();
}

// A decoder that recursed per level would overflow this small stack.
TEST(JsonReaderTest, DeepNestingNeedsNoStack) {
    struct Job {
        std::string body;
        State state = State::kNeedMore;
    } job{nested(ObjectReader::kMaxDepth, false)};
    // Uses pthreads directly because std::thread offers no way to set the stack size.
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // Shared among 10000 levels, 256 KiB leaves about 26 bytes for each, too little for a call
    // frame per level.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        ObjectReader r({"name"});
        // The view points at the loop variable, which changes with the next step, so the reader
        // may not hold on to it after feed() returns. The results of the calls are dropped because
        // state() gives the last one afterwards.
        for (char c : j->body) r.feed(std::string_view(&c, 1));
        j->state = r.state();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
    // `job` lives on this function's stack and the thread writes to it, so the join must come
    // before the state is read and before the function returns.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.state, State::kDone);
}

TEST(JsonReaderTest, MatchesNamesExactlyOrElseFolded) {
    ObjectReader r({"kiss"});
    // KELVIN SIGN folds to k, LONG S to s; other non-ASCII letters do not fold.
    EXPECT_EQ(r.feed("{\"\\u212aI\xc5\xbfS\":\"v\",\"\xc3\xa9kiss\":\"w\"}"), State::kDone);
    // The first name folds letter by letter to k, i, s, s and matches. Had the accented one
    // matched too, its later value "w" would have replaced "v".
    EXPECT_EQ(r.field(0), "v");

    // An exact match is preferred to a folded one.
    ObjectReader twins({"Id", "id"});
    EXPECT_EQ(twins.feed(R"({"id":"exact","ID":"folded"})"), State::kDone);
    // "ID" equals neither name but folds to both, and the first one listed gets it. "id" goes to
    // the second, although "Id" stands before it and would match when folded.
    EXPECT_EQ(twins.field(0), "folded");
    EXPECT_EQ(twins.field(1), "exact");
}

// Whatever bytes a string holds, reading back what the writer wrote gives the
// same text, with each byte that is not valid UTF-8 turned into U+FFFD.
TEST(JsonReaderTest, RoundTripsTheWritersOutput) {
    std::string allBytes;
    // The counter is an int because a char could not reach 256 to end the loop. Zero is among the
    // bytes, so the text must be handled by length and not as a C string.
    for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
    std::string ascii;
    for (int b = 0; b < 128; ++b) ascii += static_cast<char>(b);
    // Adds two to four-byte sequences, line and paragraph separators and markup characters. The
    // U+FFFD here is valid input and must come back as it is, not be taken for an error.
    std::string validUtf8 = ascii + "caf\xc3\xa9 \xe2\x80\xa8\xe2\x80\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbd <&>";
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {ascii, ascii},
        {validUtf8, validUtf8},
        {std::string(70000, 'x') + validUtf8, std::string(70000, 'x') + validUtf8},
        {"a\xff"
         "b\xe2\x82",
         "a" + kFffd + "b" + kFffd + kFffd},
        {allBytes, ascii +
                       [] {
                           std::string r;
                           // The bytes 0x80 to 0xff in rising order never form a valid sequence:
                           // the continuation bytes come first, with no lead before them, and each
                           // lead is followed by another lead or an invalid byte. So the 128 bytes
                           // give 128 replacements.
                           for (int i = 0; i < 128; ++i) r += kFffd;
                           return r;
                       }()},
    };
    for (const auto& [in, expected] : cases) {
        Writer w;
        w.beginObject();
        w.key("name");
        w.string(in);
        w.key("content");
        // The same text goes into both members, so the second also shows that the reader found the
        // right end of the first.
        w.string(in);
        w.endObject();
        const std::string body = w.finish();
        const Outcome whole = decode(body);
        // Prints only the first 200 bytes of a failing body, since one case holds more than 70000
        // in each member.
        EXPECT_EQ(whole, (Outcome{State::kDone, expected, expected, ""})) << body.substr(0, 200);
        EXPECT_EQ(decodeChunks(body, std::vector<std::size_t>(body.size(), 1)), whole);
    }
}

}  // namespace
}  // namespace scribrel::json
