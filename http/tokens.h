// The small pieces of HTTP's field grammar (RFC 9110, section 5.6), in one
// place: optional white space, the comma-separated list, and case-insensitive
// comparison of tokens.
#pragma once

#include <string_view>
#include <vector>

#include "text/ascii.h"

namespace scribrel::http {

using text::equalFold;
using text::hexValue;

// OWS: a space or a horizontal tab.
inline bool isOws(char c) {
    return c == ' ' || c == '\t';
}

// s without the optional white space around it.
inline std::string_view trimOws(std::string_view s) {
    while (!s.empty() && isOws(s.front())) s.remove_prefix(1);
    while (!s.empty() && isOws(s.back())) s.remove_suffix(1);
    return s;
}

// The elements of a comma-separated list, trimmed; empty elements kept so a
// caller can tell "a,,b" from "a,b" where that matters.
inline std::vector<std::string_view> listItems(std::string_view s) {
    std::vector<std::string_view> out;
    for (;;) {
        auto comma = s.find(',');
        out.push_back(trimOws(s.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        s.remove_prefix(comma + 1);
    }
    return out;
}

// Whether a comma-separated list has token among its elements, compared
// without regard to ASCII case; nothing is allocated.
inline bool listHas(std::string_view list, std::string_view token) {
    for (;;) {
        auto comma = list.find(',');
        if (equalFold(trimOws(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) return false;
        list.remove_prefix(comma + 1);
    }
}

}  // namespace scribrel::http
