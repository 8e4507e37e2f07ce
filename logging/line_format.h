// The two line forms of the logger, apart from any file descriptor or lock so
// that they can be checked byte for byte with a fixed time.
//
// Plain:    time="2025-03-01T09:30:00+01:00" level=info msg="Starting server" port=8080
// Terminal: ESC[36mINFO ESC[0m[2025-03-01T09:30:00+01:00] Starting server<pad to 44>  ESC[36mportESC[0m=8080
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "logging/logger.h"

namespace scribrel::logging::detail {

// Appends value bare when it is made only of ASCII letters, digits and
// - . _ / @ ^ + (or is empty), else double-quoted with backslash escapes.
void appendValue(std::string& out, std::string_view value);

// Appends the local time t in RFC 3339 with whole seconds: Z for a zero
// offset, else +hh:mm or -hh:mm.
void appendTimestamp(std::string& out, std::time_t t);

// Appends the whole line, line feed included. Fields are written in
// ascending byte order of their keys.
void formatLine(std::string& out, Level level, std::string_view message, Fields fields, std::time_t when,
                bool terminal);

}  // namespace scribrel::logging::detail
