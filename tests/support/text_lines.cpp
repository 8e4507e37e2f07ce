/*
 * Copies out the pieces between line feeds: "a\n\nb\n" gives "a", "" and "b", and an empty text
 * gives no lines at all.
 */
#include "tests/support/text_lines.h"

namespace scribrel::testing {

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace scribrel::testing
