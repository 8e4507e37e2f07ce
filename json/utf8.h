// UTF-8 sequence checking shared by the writer and the reader. Validity is that
// of a strict decoder: no overlong forms, no encoded surrogates (U+D800-DFFF),
// nothing above U+10FFFF. Whoever finds an invalid sequence replaces its first
// byte alone with U+FFFD and looks at the next byte afresh, so a truncated
// sequence of n bytes becomes n replacement characters.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace scribrel::json::detail {

inline constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length (2..4) of the valid sequence that starts with the non-ASCII byte p[0];
// 0 if it is invalid; -1 if the n bytes present are a valid proper prefix.
inline int utf8SequenceLength(const unsigned char* p, std::size_t n) {
    const unsigned char c = p[0];
    int len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0xC2) return 0;  // continuation byte, or lead of an overlong 2-byte form
    if (c < 0xE0) {
        len = 2;
    } else if (c < 0xF0) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;  // overlong below U+0800
        if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c < 0xF5) {
        len = 4;
        if (c == 0xF0) lo = 0x90;  // overlong below U+10000
        if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    for (int i = 1; i < len; ++i) {
        if (static_cast<std::size_t>(i) >= n) return -1;
        if (p[i] < lo || p[i] > hi) return 0;
        lo = 0x80;
        hi = 0xBF;
    }
    return len;
}

inline std::uint64_t load64(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// High bit set in each byte of w equal to c (exact for the lowest such byte).
inline constexpr std::uint64_t bytesEqual(std::uint64_t w, unsigned char c) {
    const std::uint64_t x = w ^ (kOnes * c);
    return (x - kOnes) & ~x & kHighs;
}

// High bit set in each byte of w below 0x20 (exact for the lowest such byte).
inline constexpr std::uint64_t bytesBelowSpace(std::uint64_t w) {
    return (w - kOnes * 0x20) & ~w & kHighs;
}

// The masks above are exact only for their lowest flagged byte (borrows run
// upwards), which is the first byte in memory on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "word scanning assumes little endian");

// Index of the first flagged byte of a non-zero mask.
inline int firstFlagged(std::uint64_t mask) {
    return std::countr_zero(mask) / 8;
}

}  // namespace scribrel::json::detail
