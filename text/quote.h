// Quoting texts for people: log values and the values shown in flag errors
// and on the help screen. Double quotes (or single quotes around one
// character) with backslash escapes; graphic characters, non-ASCII ones
// included, stay as they are.
//
//   quote("a\"b\n") -> "a\"b\n"  (with the quotes and backslashes)
//   quoteChar("p")  -> 'p'
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace scribrel::text {

// Appends s between q quotes: q and \ escaped with a backslash; \a \b \f \n
// \r \t \v for those controls; other ASCII controls and bytes that are not
// valid UTF-8 as \xhh; other characters outside Unicode's letter, mark,
// number, punctuation and symbol categories (the ASCII space excepted) as
// \uhhhh or \Uhhhhhhhh.
void appendQuoted(std::string& out, std::string_view s, char q = '"');

// s in double quotes, escaped as above.
std::string quote(std::string_view s);

// One character (the UTF-8 sequence c, or a single byte) in single quotes.
std::string quoteChar(std::string_view c);

// Whether cp is in Unicode's letter, mark, number, punctuation or symbol
// categories.
bool isGraphic(char32_t cp);

// The length in bytes of the character that starts s: a valid UTF-8
// sequence, or 1 for any other byte. 0 for an empty s.
std::size_t charLength(std::string_view s);

// The number of characters of s, each invalid byte counting as one.
std::size_t charCount(std::string_view s);

}  // namespace scribrel::text
