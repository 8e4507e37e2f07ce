// ASCII's own rules, for the grammars that are ASCII whatever the bytes
// around them (HTTP's tokens, JSON's escapes, percent escapes).
#pragma once

#include <cstddef>
#include <string_view>

namespace scribrel::text {

// The value of a hexadecimal digit (either case), or -1.
inline int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Equal but for the case of ASCII letters.
inline bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    // From the end: field names tend to share their start ("Content-",
    // "Access-Control-Allow-").
    for (std::size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i] && lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace scribrel::text
