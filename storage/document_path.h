// Where a document lives in the data directory, and the failures the kernel
// would report for that path that are found before any call.
#pragma once

#include <string>
#include <string_view>

#include "error/error.h"

namespace scribrel::storage {

// <dataDir>/<name>.md, cleaned lexically.
std::string documentPath(const std::string& dataDir, std::string_view name);

// A zero byte would cut the C string short and name another file, and an
// over-long last element must never read as "not found": the error number
// the call would fail with, or 0.
int precheck(std::string_view path, std::string_view name);

// The failure of op on a document path that leads to a pipe, a device or
// anything else but a regular file: "<op> <path>: not a regular file".
Error notRegularFile(std::string_view op, const std::string& path);

}  // namespace scribrel::storage
