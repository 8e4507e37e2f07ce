// The query: terms and phrases, the q parameter and its refusals.
#include "search/query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scribrel::search {
namespace {

// A quote ends the term before it as well as opening a phrase, so pre"fix sub"post is three terms
// although no white space stands between them. White space inside quotes is kept as typed, an
// unclosed quote runs to the end, and empty quotes add no term.
TEST(QueryTest, SplitsOnWhiteSpaceAndKeepsQuotedPhrasesWhole) {
    struct Case {
        const char* query;
        std::vector<std::string> terms;
    } cases[] = {
        {"cafe", {"cafe"}},
        {"  two\twords\n", {"two", "words"}},
        {R"("olive oil" salt)", {"olive oil", "salt"}},
        {R"(a "  spaced  " b)", {"a", "  spaced  ", "b"}},
        {R"(pre"fix sub"post)", {"pre", "fix sub", "post"}},
        {R"(open "runs to the end)", {"open", "runs to the end"}},
        {R"("" x "")", {"x"}},
        {R"("")", {}},
        {"   ", {}},
        {"Straße Ευρώ", {"Straße", "Ευρώ"}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitQuery(c.query), c.terms) << c.query;
}

// The string is split at & before escapes are decoded, otherwise the %26 in the third case would
// end the value early. Names are decoded too, so %71 matches q, and the first of two equal names
// wins.
TEST(QueryTest, ParameterIsFormDecoded) {
    struct Case {
        const char* raw;
        std::optional<std::string> value;
        // Tells a broken escape from a parameter that is present but empty, since both give the
        // value "".
        bool badEscape;
    } cases[] = {
        {"q=a+b", "a b", false},
        {"q=caf%C3%A9", "café", false},
        {"x=1&q=%2B%26", "+&", false},
        {"q=first&q=second", "first", false},
        {"q", "", false},
        {"q=", "", false},
        {"%71=by+escaped+key", "by escaped key", false},
        {"qq=1&xq=2", std::nullopt, false},
        {"", std::nullopt, false},
        {"q=%zz", "", true},
        {"q=50%", "", true},
    };
    for (const Case& c : cases) {
        QueryValue v = queryParameter(c.raw, "q");
        EXPECT_EQ(v.value, c.value) << c.raw;
        EXPECT_EQ(v.badEscape, c.badEscape) << c.raw;
    }
}

// A bad escape is judged before emptiness: an empty value with the flag set is kInvalid, not
// kRequired. The limit counts bytes, so 999 letters plus a two-byte é are too long at 1,000
// characters.
TEST(QueryTest, RefusalsFollowTheirOrder) {
    struct Case {
        QueryValue q;
        QueryProblem problem;
    } cases[] = {
        {{std::nullopt, false}, QueryProblem::kRequired},
        {{"", false}, QueryProblem::kRequired},
        {{" \t ", false}, QueryProblem::kRequired},
        {{"\"\"", false}, QueryProblem::kRequired},
        {{std::string(1000, 'a'), false}, QueryProblem::kNone},
        {{std::string(1001, 'a'), false}, QueryProblem::kTooLong},
        {{std::string(999, 'a') + "é", false}, QueryProblem::kTooLong},  // 1,001 bytes
        {{"caf\xe9", false}, QueryProblem::kInvalid},
        {{"", true}, QueryProblem::kInvalid},
        {{"Ευρώ", false}, QueryProblem::kNone},
    };
    for (const Case& c : cases) EXPECT_EQ(judgeQuery(c.q), c.problem) << c.q.value.value_or("(none)");
}

}  // namespace
}  // namespace scribrel::search
