#include "cli/value_parse.h"

#include <string>

#include "text/quote.h"

namespace scribrel::cli {

namespace {

Fail reject(std::string_view text, std::string_view why) {
    return Fail(Error("parsing " + text::quote(text) + ": " + std::string(why)));
}

// The value of digit c in base, or -1 when c is no digit of that base.
int digitValue(char c, int base) {
    int v;
    if (c >= '0' && c <= '9') {
        v = c - '0';
    } else if (c >= 'a' && c <= 'z') {
        v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'Z') {
        v = c - 'A' + 10;
    } else {
        return -1;
    }
    return v < base ? v : -1;
}

}  // namespace

Result<std::int64_t> parseInt64(std::string_view text) {
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return reject(text, "invalid syntax");

    int base = 10;
    // A base prefix counts as a digit for the underscore rule: 0x_1F is fine.
    bool afterDigit = false;
    if (s[0] == '0' && s.size() >= 2) {
        char p = s[1];
        if (p == 'x' || p == 'X') {
            base = 16, s.remove_prefix(2), afterDigit = true;
        } else if (p == 'o' || p == 'O') {
            base = 8, s.remove_prefix(2), afterDigit = true;
        } else if (p == 'b' || p == 'B') {
            base = 2, s.remove_prefix(2), afterDigit = true;
        } else {
            // A lone leading 0 means octal; the 0 itself stays a digit.
            base = 8;
        }
        // A prefix alone ("0x") is no number.
        if (afterDigit && s.empty()) return reject(text, "invalid syntax");
    }

    // Check the whole text first, so that a long malformed text is reported
    // as malformed rather than as too large.
    bool sawDigit = false;
    for (char c : s) {
        if (c == '_') {
            if (!afterDigit) return reject(text, "invalid syntax");
            afterDigit = false;
            continue;
        }
        if (digitValue(c, base) < 0) return reject(text, "invalid syntax");
        afterDigit = sawDigit = true;
    }
    if (!sawDigit || !afterDigit) return reject(text, "invalid syntax");

    // Accumulate the magnitude; the negative range reaches one further.
    const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c == '_') continue;
        auto d = static_cast<std::uint64_t>(digitValue(c, base));
        if (n > (limit - d) / static_cast<std::uint64_t>(base)) return reject(text, "value out of range");
        n = n * static_cast<std::uint64_t>(base) + d;
    }
    if (negative) return static_cast<std::int64_t>(0 - n);
    return static_cast<std::int64_t>(n);
}

Result<bool> parseBool(std::string_view text) {
    if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") {
        return true;
    }
    if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") {
        return false;
    }
    return reject(text, "invalid syntax");
}

}  // namespace scribrel::cli
