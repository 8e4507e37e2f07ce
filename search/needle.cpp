/*
 * Finds a needle by testing its three rarest bytes at many starting places and comparing the whole
 * needle just where all three agree. The constructor picks the offsets of those bytes once. find
 * then settles empty, too long and one-byte cases itself and gives the rest to the AVX2 scan or,
 * where the processor lacks it, to the scalar one. The AVX2 scan also hands its tail to the scalar
 * scan. count is repeated calls of find.
 */
#include "search/needle.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace scribrel::search {
namespace {

// How common a byte is in English text, higher for commoner ones: the scan
// compares the needle's two rarest bytes, so fewer places need a full check.
constexpr std::array<std::uint8_t, 256> kCommonness = [] {
    // Scores run from 200 for a space down to 174 for "z". A byte not named here stays 0 and so
    // counts as rarest.
    std::array<std::uint8_t, 256> t{};
    const char* order = " etaoinshrdlcumwfgypbvkjxqz";  // commonest first
    std::size_t n = std::char_traits<char>::length(order);
    for (std::size_t i = 0; i < n; ++i)
        t[static_cast<unsigned char>(order[i])] = static_cast<std::uint8_t>(200 - i);
    t['\n'] = 150;
    t['.'] = t[','] = 140;
    return t;
}();

bool confirm(const char* at, const std::string& needle) {
    return std::memcmp(at, needle.data(), needle.size()) == 0;
}

// Needs a needle that is not empty. Each probe offset is below its length, so the loop's bound
// keeps both the probes and confirm within h.
std::size_t findScalar(std::string_view h, std::size_t from, const std::string& needle,
                       const std::size_t* p) {
    const std::size_t m = needle.size();
    for (std::size_t i = from; i + m <= h.size(); ++i) {
        if (h[i + p[0]] == needle[p[0]] && h[i + p[1]] == needle[p[1]] && h[i + p[2]] == needle[p[2]] &&
            confirm(h.data() + i, needle))
            return i;
    }
    return std::string_view::npos;
}

__attribute__((target("avx2"))) std::size_t findAvx2(std::string_view h, std::size_t from,
                                                     const std::string& needle, const std::size_t* p) {
    const std::size_t m = needle.size();
    const std::size_t n = h.size();
    const char* base = h.data();
    const __m256i b0 = _mm256_set1_epi8(needle[p[0]]);
    const __m256i b1 = _mm256_set1_epi8(needle[p[1]]);
    const __m256i b2 = _mm256_set1_epi8(needle[p[2]]);
    const std::size_t far = std::max({p[0], p[1], p[2]});
    // Up to three bytes, the probes are the whole needle.
    const bool probed = m <= 3;
    std::size_t i = from;
    // Each block tests the starts i .. i+31; its loads end within the text.
    while (n >= far + 32 && i <= n - far - 32) {
        __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i + p[0]));
        __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i + p[1]));
        __m256i c2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i + p[2]));
        __m256i eq = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi8(c0, b0), _mm256_cmpeq_epi8(c1, b1)),
                                      _mm256_cmpeq_epi8(c2, b2));
        auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(eq));
        while (mask != 0) {
            // Bit k of the mask stands for the start i + k, so taking the lowest bit first gives
            // the earliest occurrence.
            std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            // The needle may reach beyond its farthest probe, so a start can pass the probes yet
            // have too little text left. Later starts have even less, so the search ends here.
            if (at + m > n) return std::string_view::npos;
            if (probed || confirm(base + at, needle)) return at;
            mask &= mask - 1;
        }
        i += 32;
    }
    return findScalar(h, i, needle, p);
}

bool hasAvx2() {
    // Asked once and remembered. findAvx2 may run only after this says yes, as its instructions
    // fault on a processor without them.
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

}  // namespace

Needle::Needle(std::string text) : text_(std::move(text)) {
    // The three rarest bytes at different offsets (repeating the last one
    // found when the needle is shorter).
    std::size_t chosen = 0;
    for (std::size_t k = 0; k < 3 && k < text_.size(); ++k) {
        // The text's size stands for "none chosen yet". Ties go to the lower offset, as the
        // comparison is strict. For "olive" the scores are 196, 189, 195, 179 and 199, giving the
        // probes 3, 1, 2.
        std::size_t best = text_.size();
        for (std::size_t i = 0; i < text_.size(); ++i) {
            bool taken = false;
            for (std::size_t j = 0; j < chosen; ++j) taken = taken || probes_[j] == i;
            if (taken) continue;
            if (best == text_.size() || kCommonness[static_cast<unsigned char>(text_[i])] <
                                            kCommonness[static_cast<unsigned char>(text_[best])])
                best = i;
        }
        probes_[chosen++] = best;
    }
    for (std::size_t k = chosen; k < 3; ++k) probes_[k] = chosen > 0 ? probes_[chosen - 1] : 0;
}

std::size_t Needle::find(std::string_view haystack, std::size_t from) const {
    if (text_.empty()) return from <= haystack.size() ? from : npos;
    // The first test must come first, or the subtraction could wrap.
    if (from >= haystack.size() || haystack.size() - from < text_.size()) return npos;
    if (text_.size() == 1) {
        const void* at = std::memchr(haystack.data() + from, text_[0], haystack.size() - from);
        return at ? static_cast<std::size_t>(static_cast<const char*>(at) - haystack.data()) : npos;
    }
    if (hasAvx2()) return findAvx2(haystack, from, text_, probes_.data());
    return findScalar(haystack, from, text_, probes_.data());
}

std::uint64_t Needle::count(std::string_view haystack) const {
    if (text_.empty()) return 0;
    std::uint64_t n = 0;
    // Resuming after the whole match keeps occurrences apart: "aa" in "aaaaa" is found at 0 and 2,
    // giving 2. An empty needle would never advance, hence the early return above.
    for (std::size_t at = find(haystack); at != npos; at = find(haystack, at + text_.size())) ++n;
    return n;
}

}  // namespace scribrel::search
