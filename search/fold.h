// Folding for search: Unicode case folding, canonical decomposition and the
// removal of combining marks (utf8proc), so that "Café", "CAFE" and "cafe"
// fold alike. A byte that is not part of valid UTF-8 folds to 0xFF, which no
// valid UTF-8 text holds, so it never matches anything a query can say.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scribrel::search {

// The byte invalid input folds to.
inline constexpr char kInvalidByte = '\xff';

// Appends the folding of text to out. With origin, also appends, for each
// byte appended to out, the offset in text of the character it came from.
void foldInto(std::string_view text, std::string& out, std::vector<std::uint32_t>* origin = nullptr);

inline std::string fold(std::string_view text) {
    std::string out;
    foldInto(text, out);
    return out;
}

// True when text is valid UTF-8 (no surrogates, no overlong forms).
bool isValidUtf8(std::string_view text);

// The number of characters of text: each valid UTF-8 sequence counts one,
// and so does each byte outside one.
std::size_t characterCount(std::string_view text);

// The length in bytes of the character at the start of text (a lone invalid
// byte is one); 0 when text is empty.
std::size_t characterLength(std::string_view text);

}  // namespace scribrel::search
