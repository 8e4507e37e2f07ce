// Opening and reading without waiting for the disk: what the kernel can
// answer from its caches, or nothing. A caller on a thread that must never
// block tries these first and hands the work to one that may wait on a miss.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <optional>
#include <string>

#include "fs/fd.h"

namespace scribrel::fs {

// Opens path (relative to dirFd) for reading only if every element of its
// lookup is in the kernel's caches (openat2 with RESOLVE_CACHED); an invalid
// Fd with errno EAGAIN when the lookup would have to wait. O_NONBLOCK: the
// open of a FIFO does not wait for a writer either.
Fd openCached(const char* path, int dirFd = AT_FDCWD);

// The same for a directory, as a handle only (O_PATH): enough to look up
// names in it, and cheaper than an open for reading. Fails unless path is a
// directory (or a link to one).
Fd openCachedDirectory(const char* path);

// The whole content of the regular file at path, at most limit bytes, when
// the lookup and every byte come from the kernel's caches (RWF_NOWAIT);
// nothing when the file is not regular, is larger, changes while read, or
// anything would have to wait.
std::optional<std::string> readCached(const std::string& path, std::size_t limit);

}  // namespace scribrel::fs
