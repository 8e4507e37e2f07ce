// Names of the hidden temporary files a write makes beside its target: a
// fixed prefix and ten random letters or digits, so their length does not
// depend on the name they stand in for and a later tidy finds exactly them.
#pragma once

#include <string>
#include <string_view>

namespace scribrel::fs {

// A fresh name: prefix followed by ten random characters of [a-z0-9].
std::string tempName(std::string_view prefix);

// Whether s is a name tempName(prefix) could have made.
bool isTempName(std::string_view s, std::string_view prefix);

}  // namespace scribrel::fs
