// The HTTP server's own diagnostic log, outside the program's log format:
// one line on standard error, prefixed with the local date and time
// ("2026/12/20 06:01:02 http: Accept error: ...").
#pragma once

#include <string_view>

namespace scribrel::http {

// Writes the date prefix, message and a line feed in one piece.
void writeDiagnostic(std::string_view message);

}  // namespace scribrel::http
