/*
 * Takes a parameter out of a raw query string, judges it and splits it into terms. queryParameter
 * cuts at "&" and "=" before decoding, so an escaped separator stays part of its value. judgeQuery
 * takes its result and calls splitQuery itself to learn whether any term is left. Only a value
 * judged kNone is sure to be present and valid UTF-8.
 */
#include "search/query.h"

#include "search/fold.h"

namespace scribrel::search {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding: "+" is a space, %XX a byte; nothing on an invalid escape.
std::optional<std::string> formDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // Both digits must lie within s: "%41" gives "A", while "%4" is refused.
            if (i + 2 >= s.size()) return std::nullopt;
            int hi = hexValue(s[i + 1]);
            int lo = hexValue(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> splitQuery(std::string_view query) {
    std::vector<std::string> terms;
    std::string word;
    auto flush = [&] {
        // A moved-from string has no promised content, so the clear below is needed before word is
        // used again.
        if (!word.empty()) terms.push_back(std::move(word));
        word.clear();
    };
    for (std::size_t i = 0; i < query.size(); ++i) {
        char c = query[i];
        if (c == '"') {
            flush();
            std::size_t close = query.find('"', i + 1);
            if (close == std::string_view::npos) close = query.size();
            word.assign(query.substr(i + 1, close - i - 1));
            flush();
            // Leaves i on the closing quote, which the loop's step then passes; for an unclosed
            // phrase it ends the loop. So a"b c"d gives a, b c and d.
            i = close;
        } else if (isSpace(c)) {
            flush();
        } else {
            word.push_back(c);
        }
    }
    flush();
    return terms;
}

QueryValue queryParameter(std::string_view rawQuery, std::string_view key) {
    while (true) {
        std::size_t amp = rawQuery.find('&');
        std::string_view pair = rawQuery.substr(0, amp);
        std::size_t eq = pair.find('=');
        std::optional<std::string> k = formDecode(pair.substr(0, eq));
        // Names are compared decoded, so "%71=x" also sets q. A name with an invalid escape
        // matches nothing and is passed over.
        if (k && *k == key) {
            // A bare "q" counts as present with an empty value, which judgeQuery reports as
            // required.
            std::string_view raw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
            std::optional<std::string> v = formDecode(raw);
            if (!v) return QueryValue{std::string(), true};
            return QueryValue{std::move(v), false};
        }
        if (amp == std::string_view::npos) return QueryValue{};
        rawQuery.remove_prefix(amp + 1);
    }
}

QueryProblem judgeQuery(const QueryValue& q) {
    if (q.badEscape) return QueryProblem::kInvalid;
    if (!q.value) return QueryProblem::kRequired;
    // White space alone, or nothing but empty phrases, leaves no term.
    if (splitQuery(*q.value).empty()) return QueryProblem::kRequired;
    // Comes after the test for terms, so 2000 spaces are reported as required, not too long.
    // Exactly 1000 bytes still pass.
    if (q.value->size() > kMaxQueryBytes) return QueryProblem::kTooLong;
    if (!isValidUtf8(*q.value)) return QueryProblem::kInvalid;
    return QueryProblem::kNone;
}

}  // namespace scribrel::search
