/*
 * Turns arbitrary bytes into printable quoted text by walking them one character at a time. ASCII
 * bytes are settled directly; at a higher byte decode either yields a code point, which isGraphic
 * looks up in a range table to choose between copying and escaping, or rejects it, and that single
 * byte is escaped. charLength and charCount rest on the same decode, so their idea of a character
 * agrees with the quoting.
 */
#include "text/quote.h"

#include <algorithm>
#include <cstdint>

#include "text/graphic.h"

namespace scribrel::text {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Continuation bytes have the form 10xxxxxx, so the top two bits decide.
bool isContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Decodes the UTF-8 sequence at the start of s into cp; returns its length,
// or 0 when s does not start with a valid one (overlong forms, surrogates and
// code points above U+10FFFF are invalid).
std::size_t decode(std::string_view s, char32_t& cp) {
    if (s.empty()) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t left = s.size();
    unsigned char b = p[0];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    // C0 and C1 are left out because they could only start overlong forms. C3 9C gives (3 << 6) |
    // 0x1C = U+00DC.
    if (b >= 0xC2 && b <= 0xDF) {
        if (left < 2 || !isContinuation(p[1])) return 0;
        cp = (char32_t(b & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (b >= 0xE0 && b <= 0xEF) {
        // The length is checked before p[1] and p[2] are read, as s may end in the middle of a
        // sequence. E2 9C 93 gives 0x2000 | 0x700 | 0x13 = U+2713.
        if (left < 3) return 0;
        // The second byte's range rules out overlong forms (E0) and surrogates (ED).
        unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
        if (p[1] < lo || p[1] > hi || !isContinuation(p[2])) return 0;
        cp = (char32_t(b & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (left < 4) return 0;
        // Likewise for overlong forms (F0) and code points above U+10FFFF (F4).
        unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
        if (p[1] < lo || p[1] > hi || !isContinuation(p[2]) || !isContinuation(p[3])) return 0;
        cp = (char32_t(b & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
             (p[3] & 0x3F);
        return 4;
    }
    // Left over are stray continuation bytes, C0, C1 and F5 to FF, none of which can start a
    // sequence.
    return 0;
}

// Writes exactly the given number of digits, highest first and padded with zeros: 7 with two
// digits becomes 07. Higher digits would be dropped, so the caller picks a width that holds v.
void appendHexEscape(std::string& out, char kind, std::uint32_t v, int digits) {
    out += '\\';
    out += kind;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

const char* shortEscape(unsigned char b) {
    switch (b) {
        case '\a':
            return "\\a";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        case '\v':
            return "\\v";
        default:
            return nullptr;
    }
}

}  // namespace

bool isGraphic(char32_t cp) {
    using detail::CodeRange;
    // The binary search relies on the table being sorted by code point with ranges that do not
    // overlap.
    const CodeRange* begin = detail::kGraphicRanges;
    const CodeRange* end = begin + detail::kGraphicRangeCount;
    // The first range that does not end before cp.
    const CodeRange* r =
        std::lower_bound(begin, end, cp, [](const CodeRange& c, char32_t v) { return c.last < v; });
    // Only this range can hold cp, which may still lie in the gap before it.
    return r != end && r->first <= cp;
}

void appendQuoted(std::string& out, std::string_view s, char q) {
    out += q;
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            // Only the quote in use is escaped, so an apostrophe stays bare between double quotes.
            if (b == static_cast<unsigned char>(q) || b == '\\') {
                out += '\\';
                out += static_cast<char>(b);
            } else if (const char* e = shortEscape(b)) {
                out += e;
            } else if (b < 0x20 || b == 0x7F) {
                appendHexEscape(out, 'x', b, 2);
            } else {
                out += static_cast<char>(b);
            }
            continue;
        }
        char32_t cp = 0;
        std::size_t n = decode(s.substr(i), cp);
        // Just one byte is consumed, so decoding starts afresh at the next: a cut-off E2 9C comes
        // out as \xe2\x9c, and a valid character after it is still recognised.
        if (n == 0) {
            appendHexEscape(out, 'x', b, 2);
            ++i;
            continue;
        }
        if (isGraphic(cp))
            out.append(s.substr(i, n));
        else if (cp > 0xFFFF)
            appendHexEscape(out, 'U', cp, 8);
        else
            appendHexEscape(out, 'u', cp, 4);
        i += n;
    }
    out += q;
}

std::string quote(std::string_view s) {
    std::string out;
    appendQuoted(out, s, '"');
    return out;
}

std::string quoteChar(std::string_view c) {
    std::string out;
    appendQuoted(out, c, '\'');
    return out;
}

std::size_t charLength(std::string_view s) {
    if (s.empty()) return 0;
    char32_t cp = 0;
    std::size_t n = decode(s, cp);
    return n == 0 ? 1 : n;
}

std::size_t charCount(std::string_view s) {
    std::size_t n = 0;
    // Ends because charLength is at least 1 for a text that is not empty.
    for (; !s.empty(); ++n) s.remove_prefix(charLength(s));
    return n;
}

}  // namespace scribrel::text
