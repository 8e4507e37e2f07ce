// Content sniffing: the media type of bytes whose name gives none, by the
// WHATWG MIME Sniffing Standard's rules for a resource of unknown type (with
// scriptable types allowed). Only the first 512 bytes count.
//
// Beyond those rules it knows the font signatures (EOT, TrueType, OpenType,
// collections, WOFF, WOFF2) and WebAssembly modules; RAR is matched by its
// real signature "Rar!". It does not try MP3 frames without an ID3 tag.
// Text types come back with their charset: HTML, XML and plain text as
// UTF-8, a UTF-16 byte-order mark as utf-16be/utf-16le.
#pragma once

#include <string_view>

namespace scribrel::http {

inline constexpr size_t kSniffLength = 512;

// Never empty: "application/octet-stream" when nothing fits and the bytes
// look binary.
std::string_view sniffContentType(std::string_view data);

}  // namespace scribrel::http
