// Memory for large texts: what the machine could give this process at most,
// asked before an allocation whose size comes from outside (a document's
// length on disk), so that one which cannot succeed is refused as a value
// instead of being tried.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scribrel::fs {

// False when a block of bytes can never be had: more than the machine's
// memory and swap together (the kernel refuses such a block outright), or
// than the process's address-space or data limit. True says nothing about
// whether the memory is free right now.
bool couldHold(std::uint64_t bytes);

// Blocks from this size on are mapped on their own by malloc (main sets the
// threshold) and go back to the system the moment they are freed.
inline constexpr std::size_t kOwnMappingFrom = 256 * 1024;

}  // namespace scribrel::fs
