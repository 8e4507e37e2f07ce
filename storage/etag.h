// The entity-tag of a document: a strong validator computed from its bytes
// alone (XXH3, 64 bits), so equal content always has an equal tag, whatever
// the file's times, and any change to the bytes, by whatever program, gives
// another one.
#pragma once

#include <string>
#include <string_view>

namespace scribrel::storage {

// The tag as it goes on the wire: a double quote, 16 lower-case hex digits,
// a double quote.
std::string etagOf(std::string_view bytes);

}  // namespace scribrel::storage
