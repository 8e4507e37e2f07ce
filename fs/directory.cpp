#include "fs/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace scribrel::fs {

namespace {

EntryType fromDirent(unsigned char t) {
    switch (t) {
        case DT_REG:
            return EntryType::regular;
        case DT_DIR:
            return EntryType::directory;
        case DT_LNK:
            return EntryType::symlink;
        default:
            return EntryType::other;
    }
}

EntryType fromMode(mode_t m) {
    if (S_ISREG(m)) return EntryType::regular;
    if (S_ISDIR(m)) return EntryType::directory;
    if (S_ISLNK(m)) return EntryType::symlink;
    return EntryType::other;
}

// Reads and closes d.
Result<std::vector<DirEntry>> readOpen(DIR* d, std::string_view path, NameFilter keep) {
    std::vector<DirEntry> entries;
    Error failure;
    bool failed = false;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(d);
        if (!e) {
            if (errno != 0) {
                failure = Error::sys("readdirent", path, errno);
                failed = true;
            }
            break;
        }
        std::string_view name = e->d_name;
        if (name == "." || name == ".." || (keep && !keep(name))) continue;
        EntryType type = fromDirent(e->d_type);
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;
                failure = Error::sys("lstat", std::string(path) + "/" + std::string(name), errno);
                failed = true;
                break;
            }
            type = fromMode(st.st_mode);
        }
        entries.push_back({std::string(name), type});
    }
    ::closedir(d);
    if (failed) return Fail(failure);
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

}  // namespace

Result<std::vector<DirEntry>> readDirectory(Fd dir, std::string_view path, NameFilter keep) {
    DIR* d = ::fdopendir(dir.get());
    if (!d) return Fail(Error::sys("fdopendir", path, errno));
    dir.release();
    return readOpen(d, path, keep);
}

Result<std::vector<DirEntry>> readDirectory(const std::string& path, NameFilter keep) {
    // A zero byte would cut the name short at the system call.
    if (path.find('\0') != std::string::npos) return Fail(Error::sys("open", path, EINVAL));
    DIR* d = ::opendir(path.c_str());
    if (!d) return Fail(Error::sys("open", path, errno));
    return readOpen(d, path, keep);
}

}  // namespace scribrel::fs
