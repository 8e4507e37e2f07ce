// The search query: split on white space into terms, a double-quoted run
// being one term with its spaces kept.
//
//   splitQuery(R"(cafe "olive oil" x)")  ->  {"cafe", "olive oil", "x"}
//
// A quote opens a phrase wherever it stands (ending the word before it) and
// the next quote closes it; an unclosed phrase runs to the end. Empty
// phrases ("") are dropped. White space is ASCII's: space, tab, line feed,
// vertical tab, form feed, carriage return.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scribrel::search {

std::vector<std::string> splitQuery(std::string_view query);

// Why a query string cannot be searched, as the API says it.
enum class QueryProblem { kNone, kRequired, kTooLong, kInvalid };

// The longest query, in bytes once decoded.
inline constexpr std::size_t kMaxQueryBytes = 1000;

// The value of q in a raw query string ("q=a+b&x=1"): "+" is a space and
// percent escapes are resolved. Missing when there is no q; the first q
// counts. An invalid escape ("%zz") is marked, and judged invalid.
struct QueryValue {
    std::optional<std::string> value;
    bool badEscape = false;
};
QueryValue queryParameter(std::string_view rawQuery, std::string_view key);

// Judges a decoded q: missing or giving no term (empty, white space only,
// "") is required; more
// than kMaxQueryBytes is too long; not UTF-8 is invalid.
QueryProblem judgeQuery(const QueryValue& q);

}  // namespace scribrel::search
