// Reading a descriptor to its end, however many read(2) calls it takes.
#pragma once

#include <cstddef>
#include <string>

namespace scribrel::fs {

// Reads fd to its end into out (replacing what it held): 0, or the error
// number of the read that failed. sizeHint is what the file is expected to
// hold (its size at fstat); the buffer grows past it as needed. Interrupted
// reads are made again. Throws std::bad_alloc when the buffer cannot grow.
int readAll(int fd, std::string& out, std::size_t sizeHint);

}  // namespace scribrel::fs
