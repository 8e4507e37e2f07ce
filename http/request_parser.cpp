#include "http/request_parser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "http/tokens.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scribrel::http {

namespace {

constexpr std::array<bool, 256> makeTable(bool (*in)(unsigned char)) {
    std::array<bool, 256> table{};
    for (unsigned c = 0; c < 256; ++c) table[c] = in(static_cast<unsigned char>(c));
    return table;
}

// tchar: a letter, a digit or one of !#$%&'*+-.^_`|~
constexpr std::array<bool, 256> kTokenChars = makeTable([](unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
});

// A character of a request-target: anything visible, and every byte above
// ASCII.
constexpr std::array<bool, 256> kTargetChars =
    makeTable([](unsigned char c) { return c > ' ' && c != 0x7f; });

bool isToken(char c) {
    return kTokenChars[static_cast<unsigned char>(c)];
}

bool isTargetChar(char c) {
    return kTargetChars[static_cast<unsigned char>(c)];
}

// A byte that ends the text of a field value: a control character other
// than HTAB (CR among them), or DEL.
bool endsValue(char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
}

// The first byte from p that ends a value's text, or last.
const char* findValueEnd(const char* p, const char* last) {
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi8(0x1f);
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i del = _mm_set1_epi8(0x7f);
    while (last - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Unsigned v <= 0x1f: min(v, 0x1f) == v.
        __m128i control = _mm_andnot_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(_mm_min_epu8(v, below), v));
        int mask = _mm_movemask_epi8(_mm_or_si128(control, _mm_cmpeq_epi8(v, del)));
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < last && !endsValue(*p)) ++p;
    return p;
}

// The first byte from p that cannot be in a request-target (a space ends
// it), or last.
const char* findTargetEnd(const char* p, const char* last) {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i del = _mm_set1_epi8(0x7f);
    while (last - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Unsigned v <= ' ': min(v, ' ') == v.
        __m128i out = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, space), v), _mm_cmpeq_epi8(v, del));
        int mask = _mm_movemask_epi8(out);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < last && isTargetChar(*p)) ++p;
    return p;
}

// Whether a field name (a token) is lower, a name in lower case, but for
// the case of its letters. A token's byte with 0x20 set is the lower case
// of a letter only when it is that letter, and '-' only when it is '-'.
bool isName(std::string_view name, std::string_view lower) {
    for (std::size_t i = 0; i < lower.size(); ++i)
        if ((static_cast<unsigned char>(name[i]) | 0x20) != static_cast<unsigned char>(lower[i]))
            return false;
    return true;
}

bool isOwsChar(char c) {
    return c == ' ' || c == '\t';
}

const char* trimBack(const char* end, const char* first) {
    while (end != first && isOwsChar(end[-1])) --end;
    return end;
}

// Reads a value's text from p up to its CRLF. On kNone p is past the CRLF
// and textEnd where the CRLF began.
HeadError readToLineEnd(const char*& p, const char* last, const char*& textEnd) {
    p = findValueEnd(p, last);
    if (p >= last) return HeadError::kNeedMore;
    if (*p != '\r') return HeadError::kBadValue;
    if (++p >= last) return HeadError::kNeedMore;
    if (*p++ != '\n') return HeadError::kBadLineEnding;
    textEnd = p - 2;
    return HeadError::kNone;
}

// Appends [first, last) to a folded value; false past its limit.
bool appendFolded(std::string& folded, const char* first, const char* last) {
    auto n = static_cast<std::size_t>(last - first);
    if (n > kFoldedValueLimit - folded.size()) return false;
    folded.append(first, n);
    return true;
}

// The rest of a value whose first line (from first to textEnd, not empty)
// is followed by a line that begins with white space; p is on that line's
// second character. The value is joined in folded.
HeadError parseFolded(const char*& p, const char* last, const char* first, const char* textEnd,
                      std::string& folded, std::string_view& value) {
    folded.clear();
    if (!appendFolded(folded, first, textEnd)) return HeadError::kOverLimit;
    for (;;) {
        for (;; ++p) {
            if (p >= last) return HeadError::kNeedMore;
            if (!isOwsChar(*p)) break;
        }
        first = p;
        if (HeadError e = readToLineEnd(p, last, textEnd); e != HeadError::kNone) return e;
        // One more byte tells whether the line is folded once more.
        if (p >= last) return HeadError::kNeedMore;
        textEnd = trimBack(textEnd, first);
        if (first != textEnd) {
            if (folded.size() == kFoldedValueLimit) return HeadError::kOverLimit;
            folded += ' ';
            if (!appendFolded(folded, first, textEnd)) return HeadError::kOverLimit;
        }
        if (!isOwsChar(*p)) {
            value = folded;
            return HeadError::kNone;
        }
        ++p;
    }
}

// One field line from p: "name:" OWS value OWS CRLF, where a CRLF followed
// by white space continues the value. On kNone p is past the line.
HeadError parseField(const char*& p, const char* last, std::string_view& name, std::string_view& value,
                     std::string& folded) {
    const char* first = p;
    while (isToken(*p))
        if (++p >= last) return HeadError::kNeedMore;
    if (*p != ':' || p == first) return HeadError::kBadField;
    name = std::string_view(first, static_cast<std::size_t>(p - first));
    ++p;
    for (;;) {
        for (;; ++p) {
            if (p >= last) return HeadError::kNeedMore;
            if (!isOwsChar(*p)) break;
        }
        first = p;
        const char* textEnd = nullptr;
        if (HeadError e = readToLineEnd(p, last, textEnd); e != HeadError::kNone) return e;
        if (p >= last) return HeadError::kNeedMore;
        textEnd = trimBack(textEnd, first);
        if (!isOwsChar(*p)) {
            value = std::string_view(first, static_cast<std::size_t>(textEnd - first));
            return HeadError::kNone;
        }
        ++p;
        // A value that is empty on its first line begins on the next.
        if (textEnd != first) return parseFolded(p, last, first, textEnd, folded, value);
    }
}

// Whether "\r\n\r\n" is in [p, last).
bool hasBlankLine(const char* p, const char* last) {
    std::string_view s(p, static_cast<std::size_t>(last - p));
    return s.find("\r\n\r\n") != std::string_view::npos;
}

// The elements of an optional list of tokens (#token: commas anywhere, at
// least one between two tokens, white space around them), given to each in
// turn; false when the list holds anything else.
template <class Each>
bool forEachToken(std::string_view s, Each each) {
    bool needComma = false;
    for (std::size_t i = 0; i < s.size();) {
        char c = s[i];
        if (isOwsChar(c)) {
            ++i;
        } else if (c == ',') {
            needComma = false;
            ++i;
        } else if (isToken(c)) {
            if (needComma) return false;
            std::size_t start = i;
            while (i < s.size() && isToken(s[i])) ++i;
            if (!each(s.substr(start, i - start))) return false;
            needComma = true;
        } else {
            return false;
        }
    }
    return true;
}

// A decimal number of at least one digit that fits 64 bits.
bool parseDecimal(std::string_view s, std::uint64_t& out) {
    if (s.empty()) return false;
    std::uint64_t n = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : s) {
        if (c < '0' || c > '9' || n > kMax / 10) return false;
        n *= 10;
        auto d = static_cast<std::uint64_t>(c - '0');
        if (kMax - n < d) return false;
        n += d;
    }
    out = n;
    return true;
}

}  // namespace

HeadError HeadParser::waitForEnd(const char* p, std::size_t n) {
    if (skip_ == 0) return HeadError::kNone;
    n = std::min(n, limit_);
    if (n < skip_ + 4) return HeadError::kNeedMore;
    if (!hasBlankLine(p + skip_, p + n)) {
        skip_ = n - 3;
        return skip_ + 4 > limit_ ? HeadError::kOverLimit : HeadError::kNeedMore;
    }
    skip_ = 0;
    return HeadError::kNone;
}

std::size_t HeadParser::put(const char* data, std::size_t size, HeadError& error) {
    const char* p = data;
    const char* const end = data + size;
    std::size_t n = size;
    error = HeadError::kNone;
    // A step that ends short of a line: wait for the head's end from here on.
    auto stopped = [&](HeadError e) {
        if (e == HeadError::kNeedMore) {
            if (n >= limit_)
                e = HeadError::kOverLimit;
            else if (end - p >= 3)
                skip_ = static_cast<std::size_t>(end - p) - 3;
        }
        error = e;
        return static_cast<std::size_t>(p - data);
    };
    switch (state_) {
        case State::kNothingYet:
            if (n == 0) {
                error = HeadError::kNeedMore;
                return 0;
            }
            state_ = State::kRequestLine;
            [[fallthrough]];
        case State::kRequestLine: {
            if ((error = waitForEnd(p, n)) != HeadError::kNone) return 0;
            if (HeadError e = parseRequestLine(p, p + std::min(limit_, n)); e != HeadError::kNone)
                return stopped(e);
            state_ = State::kFields;
            n = static_cast<std::size_t>(end - p);
            if (n == 0) {
                error = HeadError::kNeedMore;
                return static_cast<std::size_t>(p - data);
            }
            [[fallthrough]];
        }
        case State::kFields: {
            if ((error = waitForEnd(p, n)) != HeadError::kNone) return static_cast<std::size_t>(p - data);
            if (HeadError e = parseFields(p, p + std::min(limit_, n)); e != HeadError::kNone)
                return stopped(e);
            state_ = State::kDone;
            break;
        }
        case State::kDone:
            break;
    }
    return static_cast<std::size_t>(p - data);
}

HeadError HeadParser::parseRequestLine(const char*& in, const char* last) {
    const char* p = in;
    // method SP
    const char* first = p;
    while (p < last && isToken(*p)) ++p;
    if (p >= last) return HeadError::kNeedMore;
    if (*p != ' ' || p == first) return HeadError::kBadMethod;
    std::string_view method(first, static_cast<std::size_t>(p - first));
    // request-target SP
    first = ++p;
    p = findTargetEnd(p, last);
    if (p >= last) return HeadError::kNeedMore;
    if (*p != ' ' || p == first) return HeadError::kBadTarget;
    std::string_view target(first, static_cast<std::size_t>(p - first));
    ++p;
    // "HTTP/" DIGIT "." DIGIT CRLF
    if (last - p < 8) return HeadError::kNeedMore;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (std::memcmp(p, "HTTP/", 5) != 0 || !digit(p[5]) || p[6] != '.' || !digit(p[7]))
        return HeadError::kBadVersion;
    int major = p[5] - '0', minor = p[7] - '0';
    if (major != 1 || minor > 1) return HeadError::kBadVersion;
    p += 8;
    if (last - p < 2) return HeadError::kNeedMore;
    if (p[0] != '\r' || p[1] != '\n') return HeadError::kBadVersion;
    p += 2;
    // The strings are empty: appending skips assign's checks for overlap.
    request_.method.clear();
    request_.method.append(method.data(), method.size());
    request_.verb = methodOf(method);
    request_.target.clear();
    request_.target.append(target.data(), target.size());
    request_.versionMajor = major;
    request_.versionMinor = minor;
    in = p;
    return HeadError::kNone;
}

HeadError HeadParser::parseFields(const char*& in, const char* last) {
    const char* p = in;
    for (;;) {
        if (last - p < 2) return HeadError::kNeedMore;
        if (p[0] == '\r') {
            in = p + 2;
            return p[1] == '\n' ? HeadError::kNone : HeadError::kBadLineEnding;
        }
        std::string_view name, value;
        HeadError e = parseField(p, last, name, value, folded_);
        if (e != HeadError::kNone) return e;
        Known known = Known::kOther;
        auto is = [&](std::string_view n) { return isName(name, n); };
        switch (name.size()) {
            case 4:
                if (is("host")) known = Known::kHost;
                break;
            case 6:
                if (is("expect")) known = Known::kExpect;
                break;
            case 7:
                if (is("upgrade")) known = Known::kUpgrade;
                break;
            case 10:
                if (is("connection")) known = Known::kConnection;
                break;
            case 14:
                if (is("content-length")) known = Known::kContentLength;
                break;
            case 16:
                if (is("proxy-connection")) known = Known::kProxyConnection;
                break;
            case 17:
                if (is("transfer-encoding")) known = Known::kTransferEncoding;
                break;
            default:
                break;
        }
        if (known != Known::kOther && known != Known::kHost && known != Known::kExpect)
            if (e = frameField(known, value); e != HeadError::kNone) return e;
        keepField(known, name, value);
        in = p;
    }
}

HeadError HeadParser::frameField(Known known, std::string_view value) {
    switch (known) {
        case Known::kConnection:
        case Known::kProxyConnection:
            return forEachToken(value, [](std::string_view) { return true; }) ? HeadError::kNone
                                                                              : HeadError::kBadValue;
        case Known::kContentLength:
            return contentLengthField(value);
        case Known::kTransferEncoding: {
            // Framed twice, in two ways or twice in the same: how requests get smuggled.
            if (chunkedFraming_ || hasLength_) return HeadError::kBadTransferEncoding;
            // The codings up to the first that is not a token in a list;
            // chunked frames the body when its first mention is the last.
            bool chunkedSeen = false, afterChunked = false;
            forEachToken(value, [&](std::string_view coding) {
                if (chunkedSeen) {
                    afterChunked = true;
                    return false;
                }
                chunkedSeen = equalFold(coding, "chunked");
                return true;
            });
            if (chunkedSeen && !afterChunked) {
                chunkedFraming_ = true;
                length_ = 0;
            }
            return HeadError::kNone;
        }
        default:
            return HeadError::kNone;
    }
}

HeadError HeadParser::contentLengthField(std::string_view value) {
    if (chunkedFraming_) return HeadError::kBadContentLength;
    // A list of equal lengths ("3, 3") counts as one length; every comma
    // must stand between two of them.
    std::size_t commas = static_cast<std::size_t>(std::count(value.begin(), value.end(), ','));
    std::size_t tokens = 0;
    bool anyToken = false;
    bool valid = forEachToken(value, [&](std::string_view) {
        anyToken = true;
        return true;
    });
    if (!anyToken || !valid) return HeadError::kBadContentLength;
    std::optional<std::uint64_t> existing = contentLength();
    HeadError e = HeadError::kNone;
    forEachToken(value, [&](std::string_view token) {
        std::uint64_t v = 0;
        if (!parseDecimal(token, v)) {
            e = HeadError::kBadContentLength;
            return false;
        }
        ++tokens;
        if (existing && v != *existing) {
            e = HeadError::kMultipleContentLength;
            return false;
        }
        existing = v;
        return true;
    });
    if (e != HeadError::kNone) return e;
    if (tokens != commas + 1) return HeadError::kBadContentLength;
    length_ = *existing;
    hasLength_ = true;
    return HeadError::kNone;
}

void HeadParser::keepField(Known known, std::string_view name, std::string_view value) {
    request_.headers.add(name, value);
    switch (known) {
        case Known::kHost:
            ++hostCount_;
            break;
        case Known::kTransferEncoding:
            if (hasTransferEncoding_) transferEncoding_ += ',';
            transferEncoding_.append(value);
            hasTransferEncoding_ = true;
            break;
        case Known::kExpect:
            if (equalFold(trimOws(value), "100-continue")) expectContinue_ = true;
            break;
        case Known::kConnection:
            if (listHas(value, "close")) connectionClose_ = true;
            if (listHas(value, "keep-alive")) connectionKeepAlive_ = true;
            break;
        default:
            break;
    }
}

}  // namespace scribrel::http
