#include "search/needle.h"

#include <immintrin.h>

#include <array>
#include <cstring>

namespace scribrel::search {
namespace {

// How common a byte is in English text, higher for commoner ones: the scan
// compares the needle's two rarest bytes, so fewer places need a full check.
constexpr std::array<std::uint8_t, 256> kCommonness = [] {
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

std::size_t findScalar(std::string_view h, std::size_t from, const std::string& needle, std::size_t p1,
                       std::size_t p2) {
    const std::size_t m = needle.size();
    for (std::size_t i = from; i + m <= h.size(); ++i) {
        if (h[i + p1] == needle[p1] && h[i + p2] == needle[p2] && confirm(h.data() + i, needle)) return i;
    }
    return std::string_view::npos;
}

__attribute__((target("avx2"))) std::size_t findAvx2(std::string_view h, std::size_t from,
                                                     const std::string& needle, std::size_t p1,
                                                     std::size_t p2) {
    const std::size_t m = needle.size();
    const std::size_t n = h.size();
    const char* base = h.data();
    const __m256i b1 = _mm256_set1_epi8(needle[p1]);
    const __m256i b2 = _mm256_set1_epi8(needle[p2]);
    const std::size_t far = p1 > p2 ? p1 : p2;
    std::size_t i = from;
    // Each block tests the starts i .. i+31; its loads end within the text.
    while (n >= far + 32 && i <= n - far - 32) {
        __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i + p1));
        __m256i c2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i + p2));
        auto mask = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(c1, b1), _mm256_cmpeq_epi8(c2, b2))));
        while (mask != 0) {
            std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (at + m > n) return std::string_view::npos;
            if (confirm(base + at, needle)) return at;
            mask &= mask - 1;
        }
        i += 32;
    }
    return findScalar(h, i, needle, p1, p2);
}

bool hasAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

}  // namespace

Needle::Needle(std::string text) : text_(std::move(text)) {
    // The rarest byte, then the rarest at another offset.
    for (std::size_t i = 1; i < text_.size(); ++i)
        if (kCommonness[static_cast<unsigned char>(text_[i])] <
            kCommonness[static_cast<unsigned char>(text_[probe1_])])
            probe1_ = i;
    probe2_ = probe1_;
    bool set = false;
    for (std::size_t i = 0; i < text_.size(); ++i) {
        if (i == probe1_) continue;
        if (!set || kCommonness[static_cast<unsigned char>(text_[i])] <
                        kCommonness[static_cast<unsigned char>(text_[probe2_])]) {
            probe2_ = i;
            set = true;
        }
    }
}

std::size_t Needle::find(std::string_view haystack, std::size_t from) const {
    if (text_.empty()) return from <= haystack.size() ? from : npos;
    if (from >= haystack.size() || haystack.size() - from < text_.size()) return npos;
    if (text_.size() == 1) {
        const void* at = std::memchr(haystack.data() + from, text_[0], haystack.size() - from);
        return at ? static_cast<std::size_t>(static_cast<const char*>(at) - haystack.data()) : npos;
    }
    if (hasAvx2()) return findAvx2(haystack, from, text_, probe1_, probe2_);
    return findScalar(haystack, from, text_, probe1_, probe2_);
}

std::uint64_t Needle::count(std::string_view haystack) const {
    if (text_.empty()) return 0;
    std::uint64_t n = 0;
    for (std::size_t at = find(haystack); at != npos; at = find(haystack, at + text_.size())) ++n;
    return n;
}

}  // namespace scribrel::search
