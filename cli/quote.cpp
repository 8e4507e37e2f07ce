/*
 * Turns arbitrary bytes into quoted text and measures text in characters. Both jobs rest on one
 * strict UTF-8 decoder: a valid sequence is handled as a unit, and a byte that starts none is
 * handled alone, so any input is consumed to its end.
 */
#include "cli/quote.h"

#include <algorithm>

#include "cli/printable.h"

namespace scribrel::cli {

namespace detail {

// The binary search relies on the ranges being in ascending order without overlap. A code point in
// a gap finds the next range, whose first lies above it, and is rejected.
bool isPrintable(char32_t cp) {
    const CodeRange* end = kPrintableRanges + kPrintableRangeCount;
    // The first range whose last code point is not below cp.
    const CodeRange* r = std::lower_bound(kPrintableRanges, end, cp,
                                          [](const CodeRange& x, char32_t v) { return x.last < v; });
    return r != end && r->first <= cp;
}

}  // namespace detail

namespace {

// Decodes the valid UTF-8 sequence at the start of s into cp; returns its
// length, or 0 when s does not start with one (overlong forms, surrogates and
// code points past U+10FFFF are invalid).
std::size_t decode(std::string_view s, char32_t& cp) {
    if (s.empty()) return 0;
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t n;
    char32_t min;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below min, and F4 90 80
    // 80 to 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Writes exactly the given number of digits, highest first and zero-padded: 0x1B with 2 digits
// gives "1b".
void appendHex(std::string& out, char32_t v, int digits) {
    static const char kHex[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

std::string quoteWith(std::string_view s, char q) {
    std::string out(1, q);
    while (!s.empty()) {
        char32_t cp = 0;
        std::size_t n = decode(s, cp);
        if (n == 0) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(s[0]), 2);
            // Dropping a single byte lets decoding resume at the next one, so a valid character
            // after a bad byte is kept.
            s.remove_prefix(1);
            continue;
        }
        // Only the quote in use is escaped; the other kind falls through to the printable test.
        if (cp == static_cast<char32_t>(q) || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp == ' ' || detail::isPrintable(cp)) {
            out.append(s.substr(0, n));
        } else {
            switch (cp) {
                case '\a':
                    out += "\\a";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\v':
                    out += "\\v";
                    break;
                default:
                    if (cp < ' ' || cp == 0x7F) {
                        out += "\\x";
                        appendHex(out, cp, 2);
                    } else if (cp < 0x10000) {
                        out += "\\u";
                        appendHex(out, cp, 4);
                    } else {
                        out += "\\U";
                        appendHex(out, cp, 8);
                    }
            }
        }
        s.remove_prefix(n);
    }
    out += q;
    return out;
}

}  // namespace

std::string quote(std::string_view s) {
    return quoteWith(s, '"');
}

std::string quoteChar(std::string_view c) {
    return quoteWith(c, '\'');
}

std::size_t charLength(std::string_view s) {
    if (s.empty()) return 0;
    char32_t cp = 0;
    std::size_t n = decode(s, cp);
    // Returning 1 for an invalid byte guarantees progress to callers that advance by this length,
    // such as charCount.
    return n == 0 ? 1 : n;
}

std::size_t charCount(std::string_view s) {
    std::size_t n = 0;
    for (; !s.empty(); ++n) s.remove_prefix(charLength(s));
    return n;
}

}  // namespace scribrel::cli
