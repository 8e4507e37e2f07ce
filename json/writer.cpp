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

#if defined(__SSE2__)
// The escape of each ASCII byte that has one, and its length (0 for the
// bytes that are written as they are): one table look-up per escape where
// the switch of escapeText takes a branch.
struct AsciiEscapes {
    char text[128][8] = {};
    unsigned char length[128] = {};
    constexpr AsciiEscapes() {
        constexpr char kHex[] = "0123456789abcdef";
        auto set = [&](unsigned c, const char* e, unsigned char n) {
            for (unsigned char i = 0; i < n; ++i) text[c][i] = e[i];
            length[c] = n;
        };
        for (unsigned c = 0; c < 0x20; ++c) {
            const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            set(c, u, 6);
        }
        set('\b', "\\b", 2);
        set('\t', "\\t", 2);
        set('\n', "\\n", 2);
        set('\f', "\\f", 2);
        set('\r', "\\r", 2);
        set('"', "\\\"", 2);
        set('\\', "\\\\", 2);
        set('<', "\\u003c", 6);
        set('>', "\\u003e", 6);
        set('&', "\\u0026", 6);
    }
};
constexpr AsciiEscapes kAsciiEscapes;

// The bytes of v that are not written as they are, as a bit mask: those
// plainRun stops at (every byte from 0x80 on among them).
[[gnu::always_inline]] inline unsigned specialMask(__m128i v) {
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                                      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')))),
                                         _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))),
                                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('&'))));
    return static_cast<unsigned>(_mm_movemask_epi8(special));
}

// escapeText into room made beforehand, sixteen bytes of text at a time: a
// block of ASCII is written with one vector move per run between its escapes
// and one table entry per escape; a block with any other byte goes through
// escapeText itself, up to the end of the character that crosses its end.
// Each move writes a whole vector (the bytes past what it means land in the
// room and are overwritten next), so it runs only while the text has 32
// bytes from the block on; escapeText does the rest.
const char* escapeBlocks(RawOut& out, const char* p, const char* const end, const char* const stop) {
    char* o = out.p;
    while (stop - p >= 16 && end - p >= 32) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned m = specialMask(v);
        if (m == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
            o += 16;
            p += 16;
            continue;
        }
        if (_mm_movemask_epi8(v) != 0) {
            out.p = o;
            p = escapeText(out, p, end, p + 16);
            o = out.p;
            continue;
        }
        unsigned from = 0;  // the block's bytes before from are written
        do {
            const unsigned at = static_cast<unsigned>(std::countr_zero(m));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from)));
            o += at - from;
            const auto c = static_cast<unsigned char>(p[at]);
            std::memcpy(o, kAsciiEscapes.text[c], 8);
            o += kAsciiEscapes.length[c];
            from = at + 1;
            m &= m - 1;
        } while (m != 0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from)));
        o += 16 - from;
        p += 16;
    }
    out.p = o;
    return p < stop ? escapeText(out, p, end, stop) : p;
}

// The bytes the escapes of ASCII add to the text's own, one vector of byte
// counts per block: 1 for \" \\ \b \t \n \f \r, 5 for the other controls
// and < > &.
[[gnu::always_inline]] inline __m128i escapeExtra(__m128i v) {
    const __m128i below = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    const __m128i shortControl = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\b')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
        _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\f'))),
            _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    const __m128i twoByte = _mm_or_si128(shortControl, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    const __m128i sixByte = _mm_or_si128(_mm_andnot_si128(shortControl, below),
                                         _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))),
                                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('&'))));
    return _mm_or_si128(_mm_and_si128(twoByte, _mm_set1_epi8(1)), _mm_and_si128(sixByte, _mm_set1_epi8(5)));
}
#endif

}  // namespace

void appendString(std::string& out, std::string_view s) {
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    const char* const end = s.data() + s.size();
    escapeText(out, s.data(), end, end);
    out.push_back('"');
}

#if !defined(__SSE2__)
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
#endif

std::size_t countEscaped(std::string_view text, std::size_t stopAt, std::uint64_t& bytes) {
    // Every byte once; each escape adds 1 (\n) or 5 (\u003c) to that.
    // ASCII is counted sixteen bytes at a time; a block with any other byte
    // goes through the escaping loop itself, up to the end of the character
    // that crosses the block's end.
    const char* p = text.data();
    const char* const end = p + text.size();
    const char* const stop = p + stopAt;
    std::uint64_t n = 0;
    Counter count;
#if defined(__SSE2__)
    // The extra bytes add up per byte of a vector, at most 5 a block: summed
    // into n before 51 blocks could overflow a byte.
    __m128i extra = _mm_setzero_si128();
    int blocks = 0;
    auto settle = [&] {
        const __m128i sums = _mm_sad_epu8(extra, _mm_setzero_si128());
        n += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
        extra = _mm_setzero_si128();
        blocks = 0;
    };
    while (stop - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(v) != 0) {
            p = escapeText(count, p, end, p + 16);
            continue;
        }
        extra = _mm_add_epi8(extra, escapeExtra(v));
        n += 16;
        p += 16;
        if (++blocks == 48) settle();
    }
    settle();
#else
    while (stop - p >= 16) {
        Bytes16 v;
        std::memcpy(&v, p, 16);
        // Signed bytes: below 0x20 also takes in every byte from 0x80 on.
        const Bytes16 belowOrHigh = v < 0x20;
        const Bytes16 twoByte = (v == '"') | (v == '\\');
        const Bytes16 html = (v == '<') | (v == '>') | (v == '&');
        if (((lowHalf(v) | highHalf(v)) & kHighs) != 0) {
            p = escapeText(count, p, end, p + 16);
            continue;
        }
        const Bytes16 shortControl = (v == '\b') | (v == '\t') | (v == '\n') | (v == '\f') | (v == '\r');
        n += 16 + countHeld(twoByte | shortControl) + 5 * countHeld((belowOrHigh & ~shortControl) | html);
        p += 16;
    }
#endif
    if (p < stop) p = escapeText(count, p, end, stop);
    bytes += n + count.n;
    return static_cast<std::size_t>(p - text.data());
}

std::uint64_t encodedSize(std::string_view s) {
    std::uint64_t n = 2;
    countEscaped(s, s.size(), n);
    return n;
}

std::size_t appendEscaped(std::string& out, std::string_view text, std::size_t stop) {
    const std::size_t used = out.size();
    std::size_t taken = 0;
    // Written straight into the string's room, not appended piece by piece:
    // a text with an escape in every line makes a great many short pieces.
    out.resize_and_overwrite(used + kEncoderRoom(stop), [&](char* room, std::size_t) {
        RawOut raw{room + used, text.data() + text.size()};
#if defined(__SSE2__)
        const char* const to = escapeBlocks(raw, text.data(), text.data() + text.size(), text.data() + stop);
#else
        const char* const to = escapeText(raw, text.data(), text.data() + text.size(), text.data() + stop);
#endif
        taken = static_cast<std::size_t>(to - text.data());
        return static_cast<std::size_t>(raw.p - room);
    });
    return taken;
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
