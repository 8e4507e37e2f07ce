/*
 * Finds the lines of a document that hold a search term and cuts each to a length fit for display.
 * Line numbers come from one pass over the folded text; those lines are then taken from the
 * original content and folded again one by one, to lead the occurrence back to an original byte.
 * The two passes share only the line numbers, so both texts must have their line feeds between the
 * same lines.
 */
#include "search/snippet.h"

#include <algorithm>
#include <cstdint>

#include "search/fold.h"

namespace scribrel::search {
namespace {

// Characters shown before the first occurrence when the line is cut.
constexpr std::size_t kContextBefore = 40;
constexpr std::string_view kCut = "\u2026";

}  // namespace

std::string cutLine(std::string_view line, std::size_t at) {
    // Byte offsets of the line's characters, and the character at "at".
    std::vector<std::size_t> starts;
    std::size_t matchChar = 0;
    for (std::size_t i = 0; i < line.size(); i += characterLength(line.substr(i))) {
        // The last start not past at wins, so an offset inside a multi-byte character selects that
        // character.
        if (i <= at) matchChar = starts.size();
        starts.push_back(i);
    }
    const std::size_t total = starts.size();
    if (total <= kMaxLineCharacters) return std::string(line);
    auto bytesOf = [&](std::size_t from, std::size_t to) {
        std::size_t b = starts[from];
        std::size_t e = to < total ? starts[to] : line.size();
        return line.substr(b, e - b);
    };
    std::size_t from = matchChar > kContextBefore ? matchChar - kContextBefore : 0;
    std::string out;
    if (from == 0) {
        out.append(bytesOf(0, kMaxLineCharacters - 1));
        out.append(kCut);
    } else if (total - from <= kMaxLineCharacters - 1) {
        // Near the end the window moves back to stay full: with 300 characters and the match at
        // 290, from is 250 and only 50 remain, so characters 61 to 299 are shown.
        out.append(kCut);
        out.append(bytesOf(total - (kMaxLineCharacters - 1), total));
    } else {
        out.append(kCut);
        // Two marks leave room for 238 characters: a match at 500 of 1000 shows characters 460 to
        // 697.
        out.append(bytesOf(from, from + kMaxLineCharacters - 2));
        out.append(kCut);
    }
    return out;
}

std::vector<std::size_t> matchingLineNumbers(std::string_view folded, const std::vector<Needle>& terms) {
    std::vector<std::size_t> out;
    std::size_t pos = 0;
    std::size_t lineNumber = 1;
    std::size_t counted = 0;  // the line feeds before it are in lineNumber
    while (out.size() < kMaxMatchLines && pos < folded.size()) {
        std::size_t first = Needle::npos;
        for (const Needle& t : terms)
            if (t.matchesLines()) first = std::min(first, t.find(folded, pos));
        if (first == Needle::npos) break;
        lineNumber +=
            static_cast<std::size_t>(std::count(folded.data() + counted, folded.data() + first, '\n'));
        counted = first;
        out.push_back(lineNumber);
        std::size_t next = folded.find('\n', first);
        if (next == std::string_view::npos) break;
        // The search resumes past the line feed, so a line with several occurrences is listed
        // once.
        pos = next + 1;
    }
    return out;
}

std::vector<MatchLine> linesAt(std::string_view content, const std::vector<std::size_t>& numbers,
                               const std::vector<Needle>& terms) {
    std::vector<MatchLine> out;
    std::size_t lineStart = 0;
    std::size_t lineNumber = 1;
    std::string folded;
    std::vector<std::uint32_t> origin;
    for (std::size_t wanted : numbers) {
        // The scan only moves forward, so numbers must be in ascending order.
        while (lineNumber < wanted) {
            std::size_t feed = content.find('\n', lineStart);
            if (feed == std::string_view::npos) return {};
            lineStart = feed + 1;
            ++lineNumber;
        }
        std::size_t lineEnd = content.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = content.size();
        std::string_view line = content.substr(lineStart, lineEnd - lineStart);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        folded.clear();
        origin.clear();
        foldInto(line, folded, &origin);
        std::size_t first = Needle::npos;
        for (const Needle& t : terms)
            if (t.matchesLines()) first = std::min(first, t.find(folded));
        if (first == Needle::npos) return {};
        out.push_back(MatchLine{lineNumber, cutLine(line, origin[first])});
    }
    return out;
}

std::vector<MatchLine> matchLines(std::string_view content, const std::vector<Needle>& terms) {
    return linesAt(content, matchingLineNumbers(fold(content), terms), terms);
}

}  // namespace scribrel::search
