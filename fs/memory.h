// What the machine could give this process at most, asked before an
// allocation whose size comes from outside (a document's length on disk):
// one that cannot succeed is refused as a value, instead of being tried.
#pragma once

#include <cstdint>

namespace scribrel::fs {

// False when a block of bytes can never be had: more than the machine's
// memory and swap together (the kernel refuses such a block outright), or
// than the process's address-space or data limit. True says nothing about
// whether the memory is free right now.
bool couldHold(std::uint64_t bytes);

}  // namespace scribrel::fs
