#include "fs/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace scribrel::fs {

namespace {

EntryType fromDirent(unsigned char t) {
    switch (t) {
        case DT_REG:
            return EntryType::kRegular;
        case DT_DIR:
            return EntryType::kDirectory;
        case DT_LNK:
            return EntryType::kSymlink;
        default:
            return EntryType::kOther;
    }
}

EntryType fromMode(mode_t m) {
    if (S_ISREG(m)) return EntryType::kRegular;
    if (S_ISDIR(m)) return EntryType::kDirectory;
    if (S_ISLNK(m)) return EntryType::kSymlink;
    return EntryType::kOther;
}

// An entry while the directory is read: its name in the reader's one buffer,
// and the name's first eight bytes as a big-endian number, so that most
// comparisons of the sort are one comparison of two numbers.
struct Entry {
    std::uint64_t head;
    std::uint32_t at;
    std::uint16_t size;
    EntryType type;
};

std::uint64_t headOf(std::string_view name) {
    unsigned char bytes[8] = {};
    std::memcpy(bytes, name.data(), std::min(name.size(), sizeof bytes));
    std::uint64_t head = 0;
    for (unsigned char b : bytes) head = head << 8 | b;
    return head;
}

// Reads and closes d.
Result<std::vector<DirEntry>> readOpen(DIR* d, std::string_view path, NameFilter keep) {
    std::vector<Entry> entries;
    std::string names;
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
        // A name is at most NAME_MAX (255) bytes.
        entries.push_back({headOf(name), static_cast<std::uint32_t>(names.size()),
                           static_cast<std::uint16_t>(name.size()), type});
        names += name;
    }
    ::closedir(d);
    if (failed) return Fail(failure);
    // By name as bytes: the heads first; equal heads mean equal first eight
    // bytes (a name holds no zero byte, so a shorter name's padding sorts it
    // first), and the rest decides.
    auto rest = [&names](const Entry& e) {
        std::size_t skip = std::min<std::size_t>(e.size, 8);
        return std::string_view(names.data() + e.at + skip, e.size - skip);
    };
    std::sort(entries.begin(), entries.end(), [&rest](const Entry& a, const Entry& b) {
        if (a.head != b.head) return a.head < b.head;
        return rest(a) < rest(b);
    });
    std::vector<DirEntry> out;
    out.reserve(entries.size());
    for (const Entry& e : entries) out.push_back({names.substr(e.at, e.size), e.type});
    return out;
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

Result<void> makeDirectories(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return Fail(Error::sys("mkdir", path, ENOTDIR));
    }
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    if (end > 0 && slash != std::string::npos && slash > 0) {
        Result<void> parent = makeDirectories(path.substr(0, slash));
        if (!parent) return parent;
    }
    if (::mkdir(path.c_str(), 0755) != 0) {
        int e = errno;
        // Someone else may have made it meanwhile (a final link not followed).
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return Fail(Error::sys("mkdir", path, e));
    }
    return {};
}

}  // namespace scribrel::fs
