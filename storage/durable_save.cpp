#include "storage/durable_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "fs/directory.h"
#include "fs/temp_name.h"
#include "fs/write_all.h"
#include "storage/document_path.h"

namespace scribrel::storage {
namespace {

// Temporary files of a save: hidden, never ending in ".md", and of a fixed
// length whatever the document's name, so that a long name that fits as
// <name>.md never fails for its temporary file alone.
constexpr std::string_view kTempPrefix = ".scribrel-save-";
// The kernel's limit on symbolic links followed in one lookup.
constexpr int kMaxSymlinks = 40;

std::string dirOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string tempName() {
    return fs::tempName(kTempPrefix);
}

bool isTempName(std::string_view s) {
    return fs::isTempName(s, kTempPrefix);
}

// Whether a temporary file prepared for `before` can stand for a save that
// meets `now`: the same file to replace, and the attributes it must carry.
// temp is null when none was created.
bool tempFits(const Target& before, const Target& now, const Temp* temp) {
    if (before.err || now.path != before.path) return false;
    if (now.kind == Target::kMissing) return before.kind == Target::kMissing;
    if (now.kind != Target::kRegular) return false;
    if (temp && temp->mode == now.mode && temp->uid == now.uid && temp->gid == now.gid) return true;
    // The copy from an unchanged target gives the same result again.
    return before.kind == Target::kRegular && before.mode == now.mode && before.uid == now.uid &&
           before.gid == now.gid;
}

// The plain write, for a regular file in a directory the process may not
// write, which a rename cannot replace.
Result<void> writeInPlace(const std::string& docPath, std::string_view content) {
    // The open does not wait, in case a pipe took the file's place.
    fs::Fd fd(
        ::open(docPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
    if (!fd.valid()) return Fail(Error::sys("open", docPath, errno));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Fail(Error::sys("write", docPath, errno));
    if (!S_ISREG(st.st_mode)) return Fail(notRegularFile("write", docPath));
    if (int e = fs::writeAll(fd.get(), content)) return Fail(Error::sys("write", docPath, e));
    if (::fsync(fd.get()) != 0) return Fail(Error::sys("write", docPath, errno));
    if (int e = fd.close()) return Fail(Error::sys("close", docPath, e));
    return {};
}

void prepareInto(PreparedSave& p, const std::string& docPath, const Target& target,
                 std::string_view content) {
    p.temp = prepareTemp(docPath, target);
    p.written = *p.temp ? writeTemp(**p.temp, docPath, content) : Result<void>();
}

}  // namespace

Temp& Temp::operator=(Temp&& o) noexcept {
    if (this != &o) {
        discard();
        dir = std::move(o.dir);
        dirSyncable = o.dirSyncable;
        file = std::move(o.file);
        name = std::exchange(o.name, {});
        dev = o.dev;
        ino = o.ino;
        mode = o.mode;
        uid = o.uid;
        gid = o.gid;
    }
    return *this;
}

void Temp::discard() {
    file.reset();
    if (!name.empty() && dir.valid()) ::unlinkat(dir.get(), name.c_str(), 0);
    name.clear();
}

bool Temp::intact() const {
    struct stat st;
    return !name.empty() && ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           st.st_dev == dev && st.st_ino == ino;
}

Target inspect(const std::string& docPath, std::string_view name) {
    Target t;
    if ((t.err = precheck(docPath, name))) return t;
    std::string p = docPath;
    char buf[PATH_MAX];
    for (int hops = 0;; ++hops) {
        ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
        if (n <= 0) {
            // Not a link, or nothing there: p is the file to write.
            if (n == 0 || errno == EINVAL || errno == ENOENT) break;
            t.err = errno;
            return t;
        }
        if (hops == kMaxSymlinks) {
            t.err = ELOOP;
            return t;
        }
        std::string link(buf, static_cast<std::size_t>(n));
        if (link.front() == '/') {
            p = std::move(link);
        } else {
            // Relative to the directory of the link.
            p.resize(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
            p += link;
        }
    }
    t.path = p;
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) {
        if (errno != ENOENT) t.err = errno;
        return t;
    }
    if (S_ISDIR(st.st_mode)) {
        t.err = EISDIR;
    } else if (S_ISREG(st.st_mode)) {
        t.kind = Target::kRegular;
        t.mode = st.st_mode & 07777;
        t.uid = st.st_uid;
        t.gid = st.st_gid;
        // The plain open's permission check, made without opening: a document
        // the process may not write stays unwritable even though the rename
        // would replace it.
        if (::faccessat(AT_FDCWD, p.c_str(), W_OK, AT_EACCESS) != 0) t.err = errno;
    } else {
        t.kind = Target::kSpecial;
    }
    return t;
}

Result<Temp> prepareTemp(const std::string& docPath, const Target& target) {
    Temp t;
    std::string dir = dirOf(target.path);
    t.dir = fs::Fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    t.dirSyncable = t.dir.valid();
    // A directory we may enter and write but not read can still take the
    // file; it only cannot be flushed.
    if (!t.dir.valid() && errno == EACCES)
        t.dir = fs::Fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!t.dir.valid()) return Fail(Error::sys("open", docPath, errno));
    for (int attempt = 0; attempt < 100 && !t.file.valid(); ++attempt) {
        std::string name = tempName();
        // 0644 under the umask: the mode a new document gets.
        t.file = fs::Fd(::openat(t.dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (t.file.valid())
            t.name = std::move(name);
        else if (errno != EEXIST)
            break;
    }
    if (!t.file.valid()) return Fail(Error::sys("open", docPath, errno));
    if (target.kind == Target::kRegular) {
        // Owner first: a change of owner clears set-id bits that the mode then restores.
        if (::fchown(t.file.get(), target.uid, target.gid) != 0 && errno != EPERM)
            return Fail(Error::sys("open", docPath, errno));
        if (::fchmod(t.file.get(), target.mode) != 0) return Fail(Error::sys("open", docPath, errno));
    }
    struct stat st;
    if (::fstat(t.file.get(), &st) != 0) return Fail(Error::sys("open", docPath, errno));
    t.dev = st.st_dev;
    t.ino = st.st_ino;
    t.mode = st.st_mode & 07777;
    t.uid = st.st_uid;
    t.gid = st.st_gid;
    return t;
}

Result<void> writeTemp(Temp& t, const std::string& docPath, std::string_view content) {
    auto fail = [&](const char* op, int e) {
        t.discard();
        return Fail(Error::sys(op, docPath, e));
    };
    if (int e = fs::writeAll(t.file.get(), content)) return fail("write", e);
    // Delayed allocation reports a full disk here, so it reads as the write's failure.
    if (::fsync(t.file.get()) != 0) return fail("write", errno);
    if (int e = t.file.close()) return fail("close", e);
    return {};
}

PreparedSave prepareSave(const std::string& docPath, std::string_view name, std::string_view content) {
    PreparedSave p;
    p.before = inspect(docPath, name);
    if (!p.before.err && p.before.kind != Target::kSpecial) prepareInto(p, docPath, p.before, content);
    return p;
}

Result<void> commitSave(const std::string& docPath, std::string_view name, PreparedSave& p,
                        std::string_view content) {
    Target now = inspect(docPath, name);
    if (now.err) {
        p.temp.reset();
        return Fail(Error::sys("open", docPath, now.err));
    }
    if (now.kind == Target::kSpecial) {
        // Writing into a pipe or a device could wait for ever, and a rename
        // would replace what someone put there on purpose.
        p.temp.reset();
        return Fail(notRegularFile("write", docPath));
    }
    const Temp* made = p.temp && *p.temp ? &**p.temp : nullptr;
    const bool failed = p.temp && (!made || !p.written);
    if (!tempFits(p.before, now, made) || (!failed && !(made && made->intact()))) {
        // Something changed since the preparation: do it again, now under the lock.
        p.temp.reset();
        prepareInto(p, docPath, now, content);
    }
    if (!*p.temp) {
        // A document we may write in a directory we may not: only the in-place write can save it.
        int e = p.temp->error().errnum();
        if ((e == EACCES || e == EPERM) && now.kind == Target::kRegular)
            return writeInPlace(docPath, content);
        return Fail(p.temp->error());
    }
    if (!p.written) return Fail(p.written.error());
    Temp& temp = **p.temp;
    std::string target = baseOf(now.path);
    if (::renameat(temp.dir.get(), temp.name.c_str(), temp.dir.get(), target.c_str()) != 0) {
        int e = errno;
        temp.discard();
        return Fail(Error::sys("open", docPath, e));
    }
    temp.name.clear();
    if (temp.dirSyncable && ::fsync(temp.dir.get()) != 0) return Fail(Error::sys("close", docPath, errno));
    return {};
}

void removeLeftovers(const std::string& dataDir) {
    auto entries = fs::readDirectory(dataDir, [](std::string_view n) { return isTempName(n); });
    if (!entries) return;
    for (const fs::DirEntry& e : *entries)
        if (e.type == fs::EntryType::kRegular) ::unlink((dataDir + "/" + e.name).c_str());
}

}  // namespace scribrel::storage
