#include "logging/line_format.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "logging/graphic.h"

namespace scribrel::logging::detail {

namespace {

constexpr char kHex[] = "0123456789abcdef";

constexpr std::array<bool, 256> makeBareTable() {
    std::array<bool, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (char c : std::string_view("-._/@^+")) t[static_cast<unsigned char>(c)] = true;
    return t;
}
constexpr std::array<bool, 256> kBare = makeBareTable();

bool isBare(std::string_view s) {
    for (char c : s)
        if (!kBare[static_cast<unsigned char>(c)]) return false;
    return true;
}

bool isContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when the byte
// at s[i] does not start a valid sequence (overlong forms, surrogates and code
// points above U+10FFFF are invalid).
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
    std::size_t left = s.size() - i;
    unsigned char b = p[0];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        if (left < 2 || !isContinuation(p[1])) return 0;
        cp = (char32_t(b & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (b >= 0xE0 && b <= 0xEF) {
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
    return 0;
}

void appendHexEscape(std::string& out, char kind, std::uint32_t v, int digits) {
    out += '\\';
    out += kind;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

void appendQuoted(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            switch (b) {
                case '"':
                    out += "\\\"";
                    continue;
                case '\\':
                    out += "\\\\";
                    continue;
                case '\n':
                    out += "\\n";
                    continue;
                case '\r':
                    out += "\\r";
                    continue;
                case '\t':
                    out += "\\t";
                    continue;
                case '\a':
                    out += "\\a";
                    continue;
                case '\b':
                    out += "\\b";
                    continue;
                case '\f':
                    out += "\\f";
                    continue;
                case '\v':
                    out += "\\v";
                    continue;
                default:
                    break;
            }
            if (b < 0x20 || b == 0x7F)
                appendHexEscape(out, 'x', b, 2);
            else
                out += static_cast<char>(b);
            continue;
        }
        char32_t cp = 0;
        std::size_t n = decode(s, i, cp);
        if (n == 0) {
            appendHexEscape(out, 'x', b, 2);
            ++i;
        } else if (isGraphic(cp)) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            if (cp > 0xFFFF)
                appendHexEscape(out, 'U', cp, 8);
            else
                appendHexEscape(out, 'u', cp, 4);
            i += n;
        }
    }
    out += '"';
}

struct LevelStyle {
    std::string_view word;
    std::string_view tag;     // upper case, at most four letters
    std::string_view colour;  // the SGR colour number
};

LevelStyle styleOf(Level level) {
    switch (level) {
        case Level::Panic:
            return {"panic", "PANI", "31"};
        case Level::Fatal:
            return {"fatal", "FATA", "31"};
        case Level::Error:
            return {"error", "ERRO", "31"};
        case Level::Warning:
            return {"warning", "WARN", "33"};
        case Level::Info:
            return {"info", "INFO", "36"};
        case Level::Debug:
            return {"debug", "DEBU", "37"};
        case Level::Trace:
            return {"trace", "TRAC", "37"};
    }
    return {"unknown", "UNKN", "37"};
}

void appendTwo(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

}  // namespace

bool isGraphic(char32_t cp) {
    const CodeRange* end = kGraphicRanges + kGraphicRangeCount;
    // The first range that does not end before cp.
    const CodeRange* r =
        std::lower_bound(kGraphicRanges, end, cp, [](const CodeRange& c, char32_t v) { return c.last < v; });
    return r != end && r->first <= cp;
}

void appendValue(std::string& out, std::string_view value) {
    if (isBare(value))
        out.append(value);
    else
        appendQuoted(out, value);
}

void appendTimestamp(std::string& out, std::time_t t) {
    std::tm tm{};
    if (!localtime_r(&t, &tm)) tm = std::tm{};
    char date[32];
    int n = std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    out.append(date, static_cast<std::size_t>(std::max(n, 0)));
    // Offsets with leftover seconds (old local mean times) keep whole minutes.
    long minutes = tm.tm_gmtoff / 60;
    if (minutes == 0) {
        out += 'Z';
        return;
    }
    out += minutes < 0 ? '-' : '+';
    if (minutes < 0) minutes = -minutes;
    appendTwo(out, static_cast<int>(minutes / 60 % 100));
    out += ':';
    appendTwo(out, static_cast<int>(minutes % 60));
}

std::size_t countChars(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++count) {
        char32_t cp;
        std::size_t n = decode(s, i, cp);
        i += n ? n : 1;
    }
    return count;
}

void formatLine(std::string& out, Level level, std::string_view message, Fields fields, std::time_t when,
                bool terminal) {
    // Sort pointers, not fields; lines rarely carry more than a handful.
    constexpr std::size_t kInline = 16;
    const Field* inlineOrder[kInline];
    std::unique_ptr<const Field*[]> heapOrder;
    const Field** order = inlineOrder;
    if (fields.size() > kInline) {
        heapOrder = std::make_unique<const Field*[]>(fields.size());
        order = heapOrder.get();
    }
    std::size_t count = 0;
    for (const Field& f : fields) order[count++] = &f;
    std::stable_sort(order, order + count,
                     [](const Field* a, const Field* b) { return a->key() < b->key(); });

    LevelStyle style = styleOf(level);
    if (terminal) {
        out += "\x1b[";
        out += style.colour;
        out += 'm';
        out += style.tag;
        out += "\x1b[0m[";
        appendTimestamp(out, when);
        out += "] ";
        if (message.ends_with('\n')) message.remove_suffix(1);
        out += message;
        std::size_t width = countChars(message);
        if (width < 44) out.append(44 - width, ' ');
        out += ' ';
        for (std::size_t i = 0; i < count; ++i) {
            out += " \x1b[";
            out += style.colour;
            out += 'm';
            out += order[i]->key();
            out += "\x1b[0m=";
            appendValue(out, order[i]->value());
        }
    } else {
        // A timestamp always holds colons, so it is always quoted, and never needs an escape.
        out += "time=\"";
        appendTimestamp(out, when);
        out += "\" level=";
        appendValue(out, style.word);
        if (!message.empty()) {
            out += " msg=";
            appendValue(out, message);
        }
        for (std::size_t i = 0; i < count; ++i) {
            out += ' ';
            out += order[i]->key();
            out += '=';
            appendValue(out, order[i]->value());
        }
    }
    out += '\n';
}

}  // namespace scribrel::logging::detail

namespace scribrel::logging {

std::string_view levelWord(Level level) {
    return detail::styleOf(level).word;
}

}  // namespace scribrel::logging
