// Escaping text for HTML pages the engine writes itself (redirect bodies,
// directory listings).
#pragma once

#include <string>
#include <string_view>

namespace scribrel::http {

// Appends s with & < > " ' written as character references.
void appendHtmlEscaped(std::string& out, std::string_view s);

}  // namespace scribrel::http
