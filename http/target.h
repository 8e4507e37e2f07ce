// The request-target: splitting it into path and query, and percent decoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"

namespace scribrel::http {

// Splits a request target into the escaped path and the raw query and
// decodes the path. False when the target has none of the accepted forms
// (origin form "/p?q", absolute form "scheme://host/p?q", "*", and the
// authority form for CONNECT) or the path holds an invalid escape.
bool splitTarget(Method method, std::string_view target, Request& out);

// Resolves %XX escapes; nullopt on an invalid one ("%zz", "%4").
std::optional<std::string> percentDecode(std::string_view s);

}  // namespace scribrel::http
