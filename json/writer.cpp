#include "json/writer.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/utf8.h"

namespace scribrel::json {
namespace {

using namespace detail;

// Length of the leading run of bytes that are written as they are and need no
// look at UTF-8: printable ASCII other than " \ < > &.
// Kept inline: it runs once per escape, and a call there costs more than the
// scan of a typical run between two line feeds.
[[gnu::always_inline]] inline std::size_t plainRun(const char* p, const char* end) {
    const char* start = p;
#if defined(__SSE2__)
    // Sixteen bytes at a time; a signed comparison below 0x20 also takes in
    // every byte from 0x80 on.
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i special = _mm_or_si128(
            _mm_or_si128(
                _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')))),
            _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))),
                _mm_cmpeq_epi8(v, _mm_set1_epi8('&'))));
        if (const int mask = _mm_movemask_epi8(special))
            return static_cast<std::size_t>(p - start) +
                   static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        p += 16;
    }
#endif
    while (end - p >= 8) {
        const std::uint64_t w = load64(p);
        const std::uint64_t special = (w & kHighs) | bytesBelowSpace(w) | bytesEqual(w, '"') |
                                      bytesEqual(w, '\\') | bytesEqual(w, '<') | bytesEqual(w, '>') |
                                      bytesEqual(w, '&');
        if (special)
            return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(firstFlagged(special));
        p += 8;
    }
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') break;
        ++p;
    }
    return static_cast<std::size_t>(p - start);
}

// Writes into room made beforehand (kEncoderRoom), with no check of its own.
// A short stretch of the text is copied as sixteen bytes where the text has
// them, one fixed-size move instead of a call: the bytes past the stretch
// land in the room and are overwritten by what follows.
struct RawOut {
    char* p;
    const char* textEnd;
    void append(const char* s, std::size_t k) {
        std::memcpy(p, s, k);
        p += k;
    }
    void appendText(const char* s, std::size_t k) {
        if (k <= 16 && textEnd - s >= 16)
            std::memcpy(p, s, 16);
        else
            std::memcpy(p, s, k);
        p += k;
    }
};

// Appends a stretch of the text itself.
template <class Out>
[[gnu::always_inline]] inline void appendText(Out& out, const char* s, std::size_t k) {
    out.append(s, k);
}
[[gnu::always_inline]] inline void appendText(RawOut& out, const char* s, std::size_t k) {
    out.appendText(s, k);
}

// Counts the bytes an escaping would write, keeping none of them.
struct Counter {
    std::uint64_t n = 0;
    void append(const char*, std::size_t k) { n += k; }
};

template <class Out>
void appendUnicodeEscape(Out& out, unsigned code) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char esc[6] = {'\\',
                         'u',
                         kHex[(code >> 12) & 0xF],
                         kHex[(code >> 8) & 0xF],
                         kHex[(code >> 4) & 0xF],
                         kHex[code & 0xF]};
    out.append(esc, 6);
}

// Escapes the text from p on (it ends at end) into out, without quotes, and
// stops at the first character boundary at or after stop: a character is
// always judged with all its bytes, so escaping a text in several stretches
// writes exactly what one pass would. Returns where it stopped.
template <class Out>
[[gnu::always_inline]] inline const char* escapeText(Out& out, const char* p, const char* const end,
                                                     const char* const stop) {
    const char* run = p;  // start of the bytes not yet appended
    while (p < stop) {
        p += plainRun(p, stop);
        if (p == stop) break;
        const unsigned char c = static_cast<unsigned char>(*p);
        int len = 1;
        if (c >= 0x80) {
            len = utf8SequenceLength(reinterpret_cast<const unsigned char*>(p),
                                     static_cast<std::size_t>(end - p));
            const bool lineSeparator = len == 3 && c == 0xE2 && static_cast<unsigned char>(p[1]) == 0x80 &&
                                       (static_cast<unsigned char>(p[2]) & 0xFE) == 0xA8;
            if (len > 0 && !lineSeparator) {
                p += len;  // valid character: stays in the run
                continue;
            }
        }
        appendText(out, run, static_cast<std::size_t>(p - run));
        switch (c) {
            case '"':
                out.append("\\\"", 2);
                break;
            case '\\':
                out.append("\\\\", 2);
                break;
            case '\b':
                out.append("\\b", 2);
                break;
            case '\t':
                out.append("\\t", 2);
                break;
            case '\n':
                out.append("\\n", 2);
                break;
            case '\f':
                out.append("\\f", 2);
                break;
            case '\r':
                out.append("\\r", 2);
                break;
            default:
                if (c < 0x80) {
                    appendUnicodeEscape(out, c);
                } else if (len == 3) {
                    appendUnicodeEscape(out, static_cast<unsigned char>(p[2]) == 0xA8 ? 0x2028 : 0x2029);
                } else {
                    appendUnicodeEscape(out, 0xFFFD);
                    len = 1;  // only the first byte of an invalid sequence is replaced
                }
        }
        p += len;
        run = p;
    }
    appendText(out, run, static_cast<std::size_t>(p - run));
    return p;
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    const char* const end = s.data() + s.size();
    escapeText(out, s.data(), end, end);
    out.push_back('"');
}

// Sixteen bytes as one vector (SSE2 on x86-64, NEON on ARM); a comparison
// gives -1 in each byte where it holds, 0 elsewhere.
using Bytes16 = signed char __attribute__((vector_size(16)));

std::uint64_t lowHalf(Bytes16 v) {
    std::uint64_t w;
    std::memcpy(&w, &v, 8);
    return w;
}
std::uint64_t highHalf(Bytes16 v) {
    std::uint64_t w;
    std::memcpy(&w, reinterpret_cast<const char*>(&v) + 8, 8);
    return w;
}

// The number of bytes of a comparison's result that hold.
std::uint64_t countHeld(Bytes16 held) {
    // Each byte 0 or 1; multiplying by 0x0101... sums the eight into the top byte.
    auto sum = [](std::uint64_t w) { return ((w & kOnes) * kOnes) >> 56; };
    return sum(lowHalf(held)) + sum(highHalf(held));
}

std::uint64_t encodedSize(std::string_view s) {
    // Every byte once and the two quotes; each escape adds 1 (\n) or 5
    // (\u003c) to that. ASCII is counted sixteen bytes at a time; a block
    // with any other byte goes through the escaping loop itself, up to the
    // end of the character that crosses the block's end.
    const char* p = s.data();
    const char* const end = p + s.size();
    std::uint64_t n = s.size() + 2;
    while (end - p >= 16) {
        Bytes16 v;
        std::memcpy(&v, p, 16);
        // Signed bytes: below 0x20 also takes in every byte from 0x80 on.
        const Bytes16 belowOrHigh = v < 0x20;
        const Bytes16 twoByte = (v == '"') | (v == '\\');
        const Bytes16 html = (v == '<') | (v == '>') | (v == '&');
        if (((lowHalf(belowOrHigh | twoByte | html) | highHalf(belowOrHigh | twoByte | html))) == 0) {
            p += 16;
            continue;
        }
        if (((lowHalf(v) | highHalf(v)) & kHighs) != 0) {
            Counter count;
            const char* const stop = escapeText(count, p, end, p + 16);
            n += count.n - static_cast<std::uint64_t>(stop - p);
            p = stop;
            continue;
        }
        const Bytes16 shortControl = (v == '\b') | (v == '\t') | (v == '\n') | (v == '\f') | (v == '\r');
        n += countHeld(twoByte | shortControl) + 5 * countHeld((belowOrHigh & ~shortControl) | html);
        p += 16;
    }
    Counter count;
    escapeText(count, p, end, end);
    return n + count.n - static_cast<std::uint64_t>(end - p);
}

StringEncoder::StringEncoder(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

bool StringEncoder::next(std::string& out, std::size_t step) {
    if (done_) return false;
    if (!opened_) {
        opened_ = true;
        out.push_back('"');
    }
    if (at_ != end_) {
        const char* stop = static_cast<std::size_t>(end_ - at_) > step ? at_ + step : end_;
        const std::size_t used = out.size();
        // Written straight into the string's room, not appended piece by
        // piece: a text with an escape in every line makes a great many
        // short pieces.
        out.resize_and_overwrite(used + kEncoderRoom(static_cast<std::size_t>(stop - at_)),
                                 [&](char* text, std::size_t) {
                                     RawOut raw{text + used, end_};
                                     at_ = escapeText(raw, at_, end_, stop);
                                     return static_cast<std::size_t>(raw.p - text);
                                 });
        if (at_ != end_) return true;
    }
    out.push_back('"');
    done_ = true;
    return false;
}

void Writer::beforeValue() {
    if (needComma_) out_.push_back(',');
    needComma_ = true;
}

void Writer::beginObject() {
    beforeValue();
    out_.push_back('{');
    needComma_ = false;
}

void Writer::endObject() {
    out_.push_back('}');
    needComma_ = true;
}

void Writer::beginArray() {
    beforeValue();
    out_.push_back('[');
    needComma_ = false;
}

void Writer::endArray() {
    out_.push_back(']');
    needComma_ = true;
}

void Writer::key(std::string_view name) {
    beforeValue();
    appendString(out_, name);
    out_.push_back(':');
    needComma_ = false;
}

void Writer::string(std::string_view value) {
    beforeValue();
    appendString(out_, value);
}

void Writer::null() {
    beforeValue();
    out_.append("null");
}

void Writer::number(std::uint64_t value) {
    beforeValue();
    out_.append(std::to_string(value));
}

std::string Writer::finish() {
    out_.push_back('\n');
    return std::move(out_);
}

}  // namespace scribrel::json
