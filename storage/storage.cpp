#include "storage/storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <utility>

namespace scribrel::storage {
namespace {

// Temporary files of a save: hidden, never ending in ".md", and of a fixed
// length whatever the document's name, so that a long name that fits as
// <name>.md never fails for its temporary file alone.
constexpr std::string_view kTempPrefix = ".scribrel-save-";
constexpr std::size_t kTempRandom = 10;
constexpr std::string_view kTempAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
// The kernel's limit on symbolic links followed in one lookup.
constexpr int kMaxSymlinks = 40;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports close(2)'s own result.
    int close() {
        int r = ::close(std::exchange(fd_, -1));
        return r;
    }
    void reset() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
};

// The lexical cleaning of a joined path: one slash per run, no "." elements,
// "x/.." pairs removed, ".." dropped right after the root, no trailing slash.
std::string cleanPath(std::string_view p) {
    const bool rooted = !p.empty() && p.front() == '/';
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view elem = p.substr(i, j - i);
        i = j + 1;
        if (elem.empty() || elem == ".") continue;
        if (elem == "..") {
            if (!out.empty() && out.back() != "..")
                out.pop_back();
            else if (!rooted)
                out.push_back(elem);
            continue;
        }
        out.push_back(elem);
    }
    if (out.empty()) return std::string(rooted ? "/" : ".");
    std::string r;
    for (std::string_view elem : out) {
        if (rooted || !r.empty()) r += '/';
        r.append(elem);
    }
    return r;
}

std::string documentPath(const std::string& dataDir, std::string_view name) {
    std::string file(name);
    file += ".md";
    if (dataDir.empty()) return file;
    return cleanPath(dataDir + "/" + file);
}

// Failures the kernel would report for the document path, found before any
// call: a zero byte would cut the C string short and name another file, and
// an over-long last element must never read as "not found".
int precheck(std::string_view path, std::string_view name) {
    if (path.find('\0') != std::string_view::npos) return EINVAL;
    if (name.size() + 3 > NAME_MAX) return ENAMETOOLONG;
    return 0;
}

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

// Writes all of data; 0 or the errno of the failed write.
int writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

Result<std::string> readWhole(const std::string& path, std::string_view name) {
    if (int e = precheck(path, name)) return Fail(Error::sys("open", path, e));
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return Fail(Error::sys("open", path, errno));
    std::string content;
    struct stat st;
    // One spare byte so that the read which sees the end needs no growth.
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        content.resize(static_cast<std::size_t>(st.st_size) + 1);
    else
        content.resize(4096);
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) content.resize(content.size() * 2);
        ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(Error::sys("read", path, errno));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    content.resize(used);
    return content;
}

// What the plain in-place write (open with create and truncate) would meet
// at the document path, following its symbolic links.
struct Target {
    int err = 0;       // the errno the plain open would fail with, or 0
    std::string path;  // the file finally written: the document path or where its links lead
    enum Kind { Missing, Regular, Special } kind = Missing;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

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
        if (link.front() == '/')
            p = std::move(link);
        else
            p = (p.rfind('/') == std::string::npos ? std::string() : p.substr(0, p.rfind('/') + 1)) + link;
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
        t.kind = Target::Regular;
        t.mode = st.st_mode & 07777;
        t.uid = st.st_uid;
        t.gid = st.st_gid;
        // The plain open's permission check, made without opening: a document
        // the process may not write stays unwritable even though the rename
        // would replace it.
        if (::faccessat(AT_FDCWD, p.c_str(), W_OK, AT_EACCESS) != 0) t.err = errno;
    } else {
        t.kind = Target::Special;
    }
    return t;
}

std::string tempName() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string s(kTempPrefix);
    for (std::size_t i = 0; i < kTempRandom; ++i) s += kTempAlphabet[rng() % kTempAlphabet.size()];
    return s;
}

bool isTempName(std::string_view s) {
    if (s.size() != kTempPrefix.size() + kTempRandom || !s.starts_with(kTempPrefix)) return false;
    return s.substr(kTempPrefix.size()).find_first_not_of(kTempAlphabet) == std::string_view::npos;
}

// A temporary file beside the target, holding the whole new content, flushed
// to stable storage and closed. Failures read as the plain write's would:
// the operation word and the document path, never the temporary name.
struct Temp {
    Fd dir;  // the target's directory
    bool dirSyncable = false;
    std::string name;  // inside dir; empty once renamed or removed
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;  // the temporary file's own attributes after the copy from the target
    uid_t uid = 0;
    gid_t gid = 0;
    bool failed = false;
    bool openFailed = false;  // the failure is the creation of the temporary file
    Error failure;

    Temp() = default;
    Temp(Temp&&) = default;
    Temp& operator=(Temp&&) = default;
    ~Temp() { discard(); }

    void discard() {
        if (!name.empty() && dir.valid()) ::unlinkat(dir.get(), name.c_str(), 0);
        name.clear();
    }
    // Still the file written here (nobody removed or replaced it meanwhile).
    bool intact() const {
        struct stat st;
        return !failed && !name.empty() &&
               ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev &&
               st.st_ino == ino;
    }
    void fail(const char* op, const std::string& docPath, int e, bool atOpen = false) {
        discard();
        failed = true;
        openFailed = atOpen;
        failure = Error::sys(op, docPath, e);
    }
};

Temp prepareTemp(const std::string& docPath, const Target& target, std::string_view content) {
    Temp t;
    std::string dir = dirOf(target.path);
    t.dir = Fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    t.dirSyncable = t.dir.valid();
    // A directory we may enter and write but not read can still take the
    // file; it only cannot be flushed.
    if (!t.dir.valid() && errno == EACCES) t.dir = Fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!t.dir.valid()) {
        t.fail("open", docPath, errno, true);
        return t;
    }
    Fd fd;
    for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
        std::string name = tempName();
        // 0644 under the umask: the mode a new document gets.
        fd = Fd(::openat(t.dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (fd.valid())
            t.name = std::move(name);
        else if (errno != EEXIST)
            break;
    }
    if (!fd.valid()) {
        t.fail("open", docPath, errno, true);
        return t;
    }
    if (target.kind == Target::Regular) {
        // Owner first: a change of owner clears set-id bits that the mode then restores.
        if (::fchown(fd.get(), target.uid, target.gid) != 0 && errno != EPERM) {
            t.fail("open", docPath, errno, true);
            return t;
        }
        if (::fchmod(fd.get(), target.mode) != 0) {
            t.fail("open", docPath, errno, true);
            return t;
        }
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        t.fail("open", docPath, errno, true);
        return t;
    }
    t.dev = st.st_dev;
    t.ino = st.st_ino;
    t.mode = st.st_mode & 07777;
    t.uid = st.st_uid;
    t.gid = st.st_gid;
    if (int e = writeAll(fd.get(), content)) {
        t.fail("write", docPath, e);
        return t;
    }
    // Delayed allocation reports a full disk here, so it reads as the write's failure.
    if (::fsync(fd.get()) != 0) {
        t.fail("write", docPath, errno);
        return t;
    }
    if (fd.close() != 0) {
        t.fail("close", docPath, errno);
        return t;
    }
    return t;
}

// Whether a temporary file prepared for `before` can stand for a save that
// meets `now`: the same file to replace, and the attributes it must carry.
bool tempFits(const Target& before, const Target& now, const Temp& temp) {
    if (before.err || now.path != before.path) return false;
    if (now.kind == Target::Missing) return before.kind == Target::Missing;
    if (now.kind != Target::Regular) return false;
    if (temp.mode == now.mode && temp.uid == now.uid && temp.gid == now.gid) return true;
    // The copy from an unchanged target gives the same result again.
    return before.kind == Target::Regular && before.mode == now.mode && before.uid == now.uid &&
           before.gid == now.gid;
}

// The plain write: for targets that cannot be replaced by a rename.
Result<void> writeInPlace(const std::string& docPath, std::string_view content, bool sync) {
    Fd fd(::open(docPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644));
    if (!fd.valid()) return Fail(Error::sys("open", docPath, errno));
    if (int e = writeAll(fd.get(), content)) return Fail(Error::sys("write", docPath, e));
    if (sync && ::fsync(fd.get()) != 0) return Fail(Error::sys("write", docPath, errno));
    if (fd.close() != 0) return Fail(Error::sys("close", docPath, errno));
    return {};
}

// The part of a save that runs under the exclusive lock: check that what was
// prepared still fits, then rename it over the target and flush the directory.
Result<void> commitSave(const std::string& docPath, std::string_view name, const Target& before, Temp& temp,
                        std::string_view content) {
    Target now = inspect(docPath, name);
    if (now.err) {
        temp.discard();
        return Fail(Error::sys("open", docPath, now.err));
    }
    if (now.kind == Target::Special) {
        // A device or pipe is written into, as the plain write does; a rename would replace it.
        temp.discard();
        return writeInPlace(docPath, content, false);
    }
    if (!tempFits(before, now, temp) || (!temp.failed && !temp.intact())) {
        // Something changed since the preparation: do it again, now under the lock.
        temp.discard();
        temp = prepareTemp(docPath, now, content);
    }
    if (temp.failed) {
        // A document we may write in a directory we may not: only the in-place write can save it.
        int e = temp.failure.errnum();
        if (temp.openFailed && (e == EACCES || e == EPERM) && now.kind == Target::Regular)
            return writeInPlace(docPath, content, true);
        return Fail(temp.failure);
    }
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

// Removes temporary files that a save killed half-way left in the data directory.
void removeLeftovers(const std::string& dataDir) {
    DIR* d = ::opendir(dataDir.c_str());
    if (!d) return;
    int dfd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        if (!isTempName(e->d_name)) continue;
        if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
        struct stat st;
        if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(dfd, e->d_name, 0);
    }
    ::closedir(d);
}

bool isDirectory(const std::string& path, bool follow) {
    struct stat st;
    int r = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    return r == 0 && S_ISDIR(st.st_mode);
}

Result<void> ensureDir(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return Fail(Error::sys("mkdir", path, ENOTDIR));
    }
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    if (end > 0 && slash != std::string::npos && slash > 0) {
        Result<void> parent = ensureDir(path.substr(0, slash));
        if (!parent) return parent;
    }
    if (::mkdir(path.c_str(), 0755) != 0) {
        int e = errno;
        // Someone else may have made it meanwhile.
        if (isDirectory(path, false)) return {};
        return Fail(Error::sys("mkdir", path, e));
    }
    return {};
}

struct Entry {
    std::string name;
    unsigned char type;
};

Result<std::vector<Entry>> readEntries(const std::string& dataDir) {
    if (dataDir.find('\0') != std::string::npos) return Fail(Error::sys("open", dataDir, EINVAL));
    DIR* d = ::opendir(dataDir.c_str());
    if (!d) return Fail(Error::sys("open", dataDir, errno));
    std::vector<Entry> entries;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(d);
        if (!e) break;
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        entries.push_back({std::string(n), e->d_type});
    }
    int e = errno;
    ::closedir(d);
    if (e != 0) return Fail(Error::sys("readdirent", dataDir, e));
    return entries;
}

}  // namespace

bool isValidFilename(std::string_view name) {
    if (name.empty()) return false;
    if (name.find('/') != std::string_view::npos) return false;
    if (name.find('\\') != std::string_view::npos) return false;
    if (name.find("..") != std::string_view::npos) return false;
    return true;
}

Storage::Storage(std::string dataDir, logging::Logger* log) : dataDir_(std::move(dataDir)), log_(log) {}

Storage* New(std::string dataDir, logging::Logger* log) {
    return new Storage(std::move(dataDir), log);
}

Result<void> Storage::Init() {
    std::unique_lock lock(mu_);
    log_->info("Initializing storage", {{"dataDir", dataDir_}});
    Result<void> r = ensureDir(dataDir_);
    if (!r) {
        log_->error("Failed to create data directory", {{"error", r.error()}});
        return Fail(Error::wrap("failed to create data directory", r.error()));
    }
    removeLeftovers(dataDir_);
    return {};
}

Result<Names> Storage::List() {
    std::shared_lock lock(mu_);
    log_->debug("Listing all files");
    Result<std::vector<Entry>> read = readEntries(dataDir_);
    std::vector<std::string> names;
    if (read) {
        std::vector<Entry>& entries = *read;
        // std::string compares as unsigned bytes, a prefix first.
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.name < b.name; });
        for (Entry& e : entries) {
            if (e.name.size() < 3 || !e.name.ends_with(".md")) continue;
            if (e.type == DT_UNKNOWN) {
                std::string path = dataDir_ + "/" + e.name;
                struct stat st;
                if (::lstat(path.c_str(), &st) != 0) {
                    if (errno == ENOENT) continue;  // vanished meanwhile
                    read = Fail(Error::sys("lstat", path, errno));
                    break;
                }
                if (S_ISDIR(st.st_mode)) continue;
            } else if (e.type == DT_DIR) {
                continue;
            }
            e.name.resize(e.name.size() - 3);
            names.push_back(std::move(e.name));
        }
    }
    if (!read) {
        log_->error("Failed to read data directory", {{"error", read.error()}});
        return Fail(Error::wrap("failed to read data directory", read.error()));
    }
    log_->debug("Listed files", {{"count", names.size()}});
    if (names.empty()) return Names{};
    return Names{std::move(names)};
}

Result<std::string> Storage::Get(std::string_view name) {
    std::shared_lock lock(mu_);
    log_->debug("Getting file", {{"name", name}});
    if (!isValidFilename(name)) {
        log_->warn("Invalid filename", {{"name", name}});
        return Fail(Error("invalid filename"));
    }
    Result<std::string> r = readWhole(documentPath(dataDir_, name), name);
    if (!r) {
        if (r.error().errnum() == ENOENT) {
            log_->warn("File not found", {{"name", name}});
            return Fail(Error("file not found"));
        }
        log_->error("Failed to read file", {{"error", r.error()}, {"name", name}});
        return Fail(Error::wrap("failed to read file", r.error()));
    }
    return r;
}

Result<void> Storage::Save(std::string_view name, std::string_view content) {
    // The slow part (writing and flushing the temporary file) runs before the
    // exclusive lock; the events and the commit run under it, so callers see
    // the same order of events and outcomes as if the whole save held it.
    const bool valid = isValidFilename(name);
    std::string docPath;
    Target before;
    Temp temp;
    if (valid) {
        docPath = documentPath(dataDir_, name);
        before = inspect(docPath, name);
        if (!before.err && before.kind != Target::Special) temp = prepareTemp(docPath, before, content);
    }

    std::unique_lock lock(mu_);
    log_->debug("Saving file", {{"name", name}});
    if (!valid) {
        log_->warn("Invalid filename", {{"name", name}});
        return Fail(Error("invalid filename"));
    }
    Result<void> r = commitSave(docPath, name, before, temp, content);
    if (!r) {
        log_->error("Failed to write file", {{"error", r.error()}, {"name", name}});
        return Fail(Error::wrap("failed to write file", r.error()));
    }
    log_->info("File saved", {{"name", name}});
    return {};
}

Result<void> Storage::Delete(std::string_view name) {
    std::unique_lock lock(mu_);
    log_->debug("Deleting file", {{"name", name}});
    if (!isValidFilename(name)) {
        log_->warn("Invalid filename", {{"name", name}});
        return Fail(Error("invalid filename"));
    }
    std::string path = documentPath(dataDir_, name);
    Error cause;
    if (int e = precheck(path, name)) {
        cause = Error::sys("remove", path, e);
    } else if (::unlink(path.c_str()) == 0) {
        log_->info("File deleted", {{"name", name}});
        return {};
    } else {
        int first = errno;
        if (::rmdir(path.c_str()) == 0) {
            log_->info("File deleted", {{"name", name}});
            return {};
        }
        int second = errno;
        cause = Error::sys("remove", path, second == ENOTDIR ? first : second);
    }
    if (cause.errnum() == ENOENT) {
        log_->warn("File not found for deletion", {{"name", name}});
        return Fail(Error("file not found"));
    }
    log_->error("Failed to delete file", {{"error", cause}, {"name", name}});
    return Fail(Error::wrap("failed to delete file", cause));
}

}  // namespace scribrel::storage
