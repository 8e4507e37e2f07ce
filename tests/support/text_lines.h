// A program's output cut into its lines, for comparing with a list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace scribrel::testing {

// The lines of text without their line feeds; a final line feed ends the last
// line rather than starting an empty one.
std::vector<std::string> splitLines(std::string_view text);

}  // namespace scribrel::testing
