// A folded term to look for in folded text, found by a vector scan for three
// of its rarer bytes at once and confirmed byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace scribrel::search {

class Needle {
public:
    explicit Needle(std::string text);

    const std::string& text() const { return text_; }
    // The offset of the first occurrence at or after from, or npos. An empty
    // needle occurs at from.
    std::size_t find(std::string_view haystack, std::size_t from = 0) const;
    // The number of occurrences that do not overlap, counted from the left.
    std::uint64_t count(std::string_view haystack) const;
    bool occursIn(std::string_view haystack) const { return find(haystack) != npos; }
    // False for a needle that cannot occur within one line of a document: an
    // empty one, or one holding a line feed.
    bool matchesLines() const { return !text_.empty() && text_.find('\n') == std::string::npos; }

    static constexpr std::size_t npos = std::string_view::npos;

private:
    std::string text_;
    // The offsets of the three bytes the scan compares at once.
    std::array<std::size_t, 3> probes_{};
};

}  // namespace scribrel::search
