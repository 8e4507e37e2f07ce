// The lines of a document that show where a search's terms occur.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "search/needle.h"

namespace scribrel::search {

// The longest match text, in characters, the cut marks included.
inline constexpr std::size_t kMaxLineCharacters = 240;
// The most lines a result shows.
inline constexpr std::size_t kMaxMatchLines = 3;

struct MatchLine {
    std::size_t line = 0;  // 1-based
    std::string text;
};

// line (without its line feed) cut to at most kMaxLineCharacters characters
// around the character that starts at byte offset at: a few characters
// before it, as many after it as fit, and "…" where something was cut.
std::string cutLine(std::string_view line, std::size_t at);

// The first lines of content (split at line feeds; a carriage return before
// a line feed is not part of the line) holding one of terms after folding,
// in line order, at most kMaxMatchLines, each cut around its first
// occurrence of a term.
std::vector<MatchLine> matchLines(std::string_view content, const std::vector<Needle>& terms);

// The same in two steps, so that the search finds the lines in its folded
// copy and only those lines are read and folded again: the numbers of the
// first lines of folded text holding a term, then those lines of content
// (nothing when one of them holds no term: content is not what was folded).
std::vector<std::size_t> matchingLineNumbers(std::string_view folded, const std::vector<Needle>& terms);
std::vector<MatchLine> linesAt(std::string_view content, const std::vector<std::size_t>& numbers,
                               const std::vector<Needle>& terms);

}  // namespace scribrel::search
