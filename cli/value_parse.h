// Parsing of typed flag values. The error texts quote the rejected text and
// end with "invalid syntax" or "value out of range", as in
//   parsing "abc": invalid syntax
#pragma once

#include <cstdint>
#include <string_view>

#include "error/result.h"

namespace scribrel::cli {

// A signed 64-bit integer: an optional sign, then decimal digits, or a base
// prefix 0x/0X (16), 0o/0O or a lone leading 0 (8), 0b/0B (2) and digits of
// that base. Single underscores may stand between digits and after a base
// prefix. Nothing else is allowed: no spaces, no fractions, no exponent.
Result<std::int64_t> parseInt64(std::string_view text);

// 1, t, T, TRUE, true, True are true; 0, f, F, FALSE, false, False are false.
Result<bool> parseBool(std::string_view text);

}  // namespace scribrel::cli
