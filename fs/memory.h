// Memory for large texts: what the machine could give this process at most,
// asked before an allocation whose size comes from outside (a document's
// length on disk), so that one which cannot succeed is refused as a value
// instead of being tried; and a few large buffers kept for reuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace scribrel::fs {

// False when a block of bytes can never be had: more than the machine's
// memory and swap together (the kernel refuses such a block outright), or
// than the process's address-space or data limit. True says nothing about
// whether the memory is free right now.
bool couldHold(std::uint64_t bytes);

// Blocks from this size on are mapped on their own by malloc (main sets the
// threshold) and go back to the system the moment they are freed.
inline constexpr std::size_t kOwnMappingFrom = 256 * 1024;

// At most this much is kept in spare buffers, so that memory still comes
// back to within a few MiB of idle after a load.
inline constexpr std::size_t kSpareBuffers = 8 * 1024 * 1024;

// An empty string with room for at least bytes: a kept buffer when one is
// large enough (its pages already in place), else a new empty string.
std::string spareBuffer(std::size_t bytes);

// Keeps text's buffer for a later spareBuffer, if it is one of its own
// mapping and the spare buffers have room (the oldest go to make it);
// else frees it.
void keepBuffer(std::string&& text);

}  // namespace scribrel::fs
