// Lexical path cleaning: what a path names once "." elements, "x/.." pairs
// and repeated slashes are gone, worked out on the text alone (no link is
// followed, nothing on disk is asked).
#pragma once

#include <string>
#include <string_view>

namespace scribrel::fs {

// The shortest path naming the same file by lexical processing: one slash per
// run, no "." elements, each ".." removing the element before it (a ".." just
// after the root is dropped; leading ".." of a relative path stay), no
// trailing slash. "" and a path that cleans away entirely give ".", a rooted
// one "/".
std::string cleanPath(std::string_view path);

// True when cleanPath(path) == path; allocates nothing.
bool isCleanPath(std::string_view path);

}  // namespace scribrel::fs
