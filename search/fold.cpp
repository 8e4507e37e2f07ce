/*
 * Turns text into the form search compares and walks UTF-8 character by character. ASCII bytes
 * take a short path, and the rest go through decodeOne, which gives a code point and its length.
 * On a bad byte isValidUtf8 stops, while folding and counting step over it as one character, so
 * they reach the end of any input. No state is kept between calls.
 */
#include "search/fold.h"

#include <utf8proc.h>

namespace scribrel::search {
namespace {

// The decomposition splits "é" into "e" and a combining accent, and the mark stripping then drops
// the accent.
constexpr utf8proc_option_t kFoldOptions =
    static_cast<utf8proc_option_t>(UTF8PROC_CASEFOLD | UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK);

// The code point at the start of s and its length, or a negative length for
// a byte that starts no valid sequence.
utf8proc_ssize_t decodeOne(std::string_view s, utf8proc_int32_t& cp) {
    return utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                            static_cast<utf8proc_ssize_t>(s.size()), &cp);
}

}  // namespace

void foldInto(std::string_view text, std::string& out, std::vector<std::uint32_t>* origin) {
    out.reserve(out.size() + text.size());
    if (origin) origin->reserve(origin->size() + text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c));
            if (origin) origin->push_back(static_cast<std::uint32_t>(i));
            ++i;
            continue;
        }
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t len = decodeOne(text.substr(i), cp);
        if (len <= 0) {
            out.push_back(kInvalidByte);
            if (origin) origin->push_back(static_cast<std::uint32_t>(i));
            ++i;
            continue;
        }
        // A full case folding with decomposition is at most a few code points.
        utf8proc_int32_t parts[32];
        int boundClass = 0;
        utf8proc_ssize_t count = utf8proc_decompose_char(cp, parts, 32, kFoldOptions, &boundClass);
        const std::size_t before = out.size();
        if (count < 0 || count > 32) {
            // The buffer did not suffice or the code point was refused, so parts cannot be used;
            // the character keeps its own bytes.
            out.append(text.substr(i, static_cast<std::size_t>(len)));
        } else {
            for (utf8proc_ssize_t k = 0; k < count; ++k) {
                utf8proc_uint8_t bytes[4];
                utf8proc_ssize_t w = utf8proc_encode_char(parts[k], bytes);
                out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(w));
            }
        }
        // Every byte just added gets the offset of its source character, which keeps origin as
        // long as the bytes appended to out. In "Café!" the two bytes of "é" at offset 3 become
        // one "e" with origin 3, and "!" gets 5. A lone combining mark adds nothing to either.
        if (origin) origin->resize(origin->size() + (out.size() - before), static_cast<std::uint32_t>(i));
        i += static_cast<std::size_t>(len);
    }
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t len = decodeOne(text.substr(i), cp);
        if (len <= 0) return false;
        i += static_cast<std::size_t>(len);
    }
    return true;
}

std::size_t characterLength(std::string_view text) {
    if (text.empty()) return 0;
    if (static_cast<unsigned char>(text[0]) < 0x80) return 1;
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len = decodeOne(text, cp);
    // Never 0 for text that is not empty, since characterCount advances by this value and would
    // otherwise loop forever.
    return len <= 0 ? 1 : static_cast<std::size_t>(len);
}

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += characterLength(text.substr(i))) ++count;
    return count;
}

}  // namespace scribrel::search
