/*
 * Builds a document's file path and checks it before any system call.
 */
#include "storage/document_path.h"

#include <cerrno>
#include <climits>

#include "fs/path.h"

namespace scribrel::storage {

std::string documentPath(const std::string& dataDir, std::string_view name) {
    std::string file(name);
    file += ".md";
    // Joining would give "/name.md", a file in the root directory.
    if (dataDir.empty()) return file;
    return fs::cleanPath(dataDir + "/" + file);
}

Error notRegularFile(std::string_view op, const std::string& path) {
    return Error(std::string(op) + " " + path + ": not a regular file");
}

int precheck(std::string_view path, std::string_view name) {
    if (path.find('\0') != std::string_view::npos) return EINVAL;
    // The 3 is ".md": with NAME_MAX 255, 252 bytes pass.
    if (name.size() + 3 > NAME_MAX) return ENAMETOOLONG;
    return 0;
}

}  // namespace scribrel::storage
