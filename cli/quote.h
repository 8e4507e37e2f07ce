// Quoting of texts in messages, the way flag errors and the help screen show
// values: double quotes with backslash escapes, or single quotes for one
// character. Printable characters, non-ASCII ones included, stay as they are;
// bytes that are not valid UTF-8 become \xhh.
//
//   quote("a\"b\n") -> "a\"b\n"  (with the quotes and backslashes)
//   quoteChar("p")  -> 'p'
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace scribrel::cli {

// s in double quotes: \" and \\ escaped, \a \b \f \n \r \t \v for those
// controls, other controls and invalid bytes as \xhh, other unprintable
// characters as \uhhhh or \Uhhhhhhhh.
std::string quote(std::string_view s);

// One character (the UTF-8 sequence c, or a single byte) in single quotes,
// with the same escapes, ' escaped instead of ".
std::string quoteChar(std::string_view c);

// The length in bytes of the character that starts s: a valid UTF-8
// sequence, or 1 for any other byte. 0 for an empty s.
std::size_t charLength(std::string_view s);

// The number of characters of s, each invalid byte counting as one.
std::size_t charCount(std::string_view s);

}  // namespace scribrel::cli
