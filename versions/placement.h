// Where the history directory may lie: never the data directory itself, nor
// inside it (the data directory holds nothing but documents), nor around it.
#pragma once

#include <string>

#include "error/result.h"

namespace scribrel::versions {

// Judged on the paths with their symbolic links resolved as far as they
// exist (the rest lexically); the error names both paths as given.
Result<void> checkPlacement(const std::string& historyDir, const std::string& dataDir);

}  // namespace scribrel::versions
