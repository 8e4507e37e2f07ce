// Writing a whole buffer to a descriptor, however many write(2) calls it takes.
#pragma once

#include <string_view>

namespace scribrel::fs {

// Writes all of data to fd: 0, or the error number of the write that failed.
// Interrupted writes are made again; on a non-blocking descriptor (one shared
// with a terminal, say) it waits until the descriptor takes more.
int writeAll(int fd, std::string_view data);

}  // namespace scribrel::fs
