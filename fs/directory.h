// Reading a directory's entries with their types.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "fs/fd.h"

namespace scribrel::fs {

enum class EntryType { kRegular, kDirectory, kSymlink, kOther };

struct DirEntry {
    std::string name;
    EntryType type = EntryType::kOther;
};

// Which entries a reader keeps, by name; nullptr keeps them all.
using NameFilter = bool (*)(std::string_view name);

// The entries of the directory open at dir, which the reader takes over,
// sorted by name as bytes; "." and ".." and the names keep refuses are left
// out. Where the file system's entries carry no type, the entry itself is
// asked (a link is not followed); one that vanished meanwhile is left out.
// path names the directory in the errors: "fdopendir <path>: ...",
// "readdirent <path>: ...", "lstat <path>/<name>: ...".
Result<std::vector<DirEntry>> readDirectory(Fd dir, std::string_view path, NameFilter keep = nullptr);

// The same for the directory at path; "open <path>: ..." when it cannot be
// opened.
Result<std::vector<DirEntry>> readDirectory(const std::string& path, NameFilter keep = nullptr);

// Makes path a directory, with its missing ancestors, each with mode 0755
// under the umask: an existing directory (links followed) is left as it is;
// an existing entry of another kind fails with "mkdir <path>: not a
// directory"; one made by someone else meanwhile counts as made.
Result<void> makeDirectories(const std::string& path);

}  // namespace scribrel::fs
