// HTTP dates: writing the IMF-fixdate form, and reading all three forms a
// client may send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scribrel::http {

// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") of a time in whole seconds
// since the epoch; nothing for a year outside 0..9999.
std::optional<std::string> formatHttpDate(std::int64_t unixSeconds);

// The same written to out, which has room for kHttpDateLength bytes; false,
// with nothing written, for a year outside 0..9999.
inline constexpr std::size_t kHttpDateLength = 29;
bool writeHttpDate(std::int64_t unixSeconds, char* out);

// Parses the three HTTP-date forms: IMF-fixdate, the obsolete RFC 850 form
// ("Sunday, 06-Nov-94 08:49:37 GMT", two-digit years below 69 taken as 20xx)
// and asctime ("Sun Nov  6 08:49:37 1994"). Nothing when the text is none of
// them.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

}  // namespace scribrel::http
