/*
 * Keeps earlier contents of documents as files, one subdirectory per document, with the time and
 * the deletion mark held in the file name, so no index has to be kept in step. beforeChange must
 * run while the old content can still be read: it decides whether to keep it, has keep write it
 * durably, then thins that document and one other. The reading methods list the directories anew
 * each time and tolerate files that tidying removes meanwhile. The sweep list is the state that
 * changes share in memory, guarded by its own mutex.
 */
#include "versions/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>

#include "fs/directory.h"
#include "fs/fd.h"
#include "fs/read_all.h"
#include "fs/temp_name.h"
#include "fs/write_all.h"

namespace scribrel::versions {
namespace {

// Temporary files of a version being written: hidden and never ending in ".md".
constexpr std::string_view kTempPrefix = ".scribrel-keep-";
// How often the documents that are not being changed are listed again for tidying.
constexpr std::chrono::hours kRelistEvery{1};

std::string tempName() {
    return fs::tempName(kTempPrefix);
}

bool isTempName(std::string_view s) {
    return fs::isTempName(s, kTempPrefix);
}

bool isVersionFile(std::string_view s) {
    return parseVersionFile(s).has_value();
}

// The versions in one subdirectory by their names; empty when it is missing.
Result<std::vector<std::pair<std::string, VersionName>>> listVersions(const std::string& path) {
    std::vector<std::pair<std::string, VersionName>> out;
    Result<std::vector<fs::DirEntry>> entries = fs::readDirectory(path, isVersionFile);
    if (!entries) {
        // A document that never had a version has no subdirectory, which is no error.
        if (entries.error().errnum() == ENOENT) return out;
        return Fail(entries.error());
    }
    for (fs::DirEntry& e : *entries) {
        if (e.type != fs::EntryType::kRegular) continue;
        // Dereferenced without a check because the filter let through only names that parse.
        VersionName v = *parseVersionFile(e.name);
        out.emplace_back(std::move(e.name), v);
    }
    return out;
}

Result<std::uint64_t> sizeOf(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Fail(Error::sys("stat", path, errno));
    return static_cast<std::uint64_t>(st.st_size);
}

Version versionOf(const VersionName& v, std::uint64_t size) {
    return Version{versionId(v), v.time, size, v.deletion};
}

}  // namespace

// A NUL would cut the path short at c_str(). The subdirectory's name is measured apart from the
// name, as the two can differ ("." becomes "..."); the 3 is for ".md", so 252 bytes still fit in a
// NAME_MAX of 255.
bool canHaveVersions(std::string_view name) {
    return name.find('\0') == std::string_view::npos && subdirectoryOf(name).size() <= NAME_MAX &&
           name.size() + 3 <= NAME_MAX;
}

History::History(std::string dir, logging::Logger* log, Now now)
    : dir_(std::move(dir)), log_(log), now_(std::move(now)) {}

Time History::now() const {
    if (now_) return now_();
    // Cut to microseconds, the finest step an id can express, so a time survives being written
    // into a name and read back.
    return std::chrono::floor<std::chrono::microseconds>(Clock::now());
}

std::string History::pathOf(std::string_view name) const {
    return dir_ + "/" + subdirectoryOf(name);
}

Result<void> History::create() {
    return fs::makeDirectories(dir_);
}

void History::tidyAll() {
    Result<std::vector<fs::DirEntry>> entries = fs::readDirectory(dir_);
    if (!entries) {
        log_->warn("History not tidied", {{"error", entries.error()}});
        return;
    }
    // One time for the whole pass, so all subdirectories are judged by the same moment.
    Time at = now();
    for (const fs::DirEntry& e : *entries)
        if (e.type == fs::EntryType::kDirectory && nameOfSubdirectory(e.name)) tidy(e.name, at, true);
}

// A null replacement means the document is being deleted. Nothing is returned: a version that
// cannot be kept is logged as a warning, and the caller gets no failure to act on.
void History::beforeChange(std::string_view name, const CurrentBytes& current,
                           const std::string_view* replacement) {
    if (!canHaveVersions(name)) return;
    Time at = now();
    std::string sub = subdirectoryOf(name);
    // Whether a version was kept, or why none could be.
    auto keepCurrent = [&]() -> Result<bool> {
        // Writes in quick succession share one version: if one was kept less than kCoalesceWindow
        // ago, nothing is added and the current content is not even read. A deletion skips this
        // test, so the last content is kept however recent the previous version is.
        if (replacement) {
            Result<std::vector<std::pair<std::string, VersionName>>> kept = listVersions(dir_ + "/" + sub);
            if (!kept) return Fail(kept.error());
            // A version dated after now, as when the clock was set back, does not count as recent;
            // otherwise it could hold off new versions until the clock caught up.
            for (const auto& [file, v] : *kept)
                if (v.time <= at && at - v.time < kCoalesceWindow) return false;
        }
        Result<std::optional<std::string>> bytes = current();
        if (!bytes) return Fail(bytes.error());
        // Nothing to keep when there is no document yet or when the write would leave its bytes
        // unchanged.
        if (!*bytes || (replacement && **bytes == *replacement)) return false;
        Result<void> kept = keep(sub, **bytes, replacement == nullptr, at);
        if (!kept) return Fail(kept.error());
        log_->debug("Version kept", {{"name", name}});
        return true;
    };
    Result<bool> kept = keepCurrent();
    if (!kept) log_->warn("History not kept", {{"name", name}, {"error", kept.error()}});
    // A document's versions change in number only when one is added; as
    // they age, tidyAnother and the next start thin them.
    if (kept && *kept) tidy(sub, at, false);
    // Runs whether or not a version was kept, so documents nobody changes are thinned by the
    // changes to others.
    tidyAnother(at);
}

// Writes to a temporary name, syncs, renames to the final name and syncs the directory, in that
// order. A reader thus finds a version complete or not at all, and success means it should outlast
// a crash.
Result<void> History::keep(const std::string& sub, std::string_view bytes, bool deletion, Time at) {
    std::string subPath = dir_ + "/" + sub;
    fs::Fd subDir(::open(subPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!subDir.valid() && errno == ENOENT) {
        // EEXIST means another thread made it since the open failed, which serves as well.
        if (::mkdir(subPath.c_str(), 0755) != 0 && errno != EEXIST)
            return Fail(Error::sys("mkdir", subPath, errno));
        // The new directory's own entry must last as long as the version in it.
        fs::Fd top(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!top.valid()) return Fail(Error::sys("open", dir_, errno));
        if (::fsync(top.get()) != 0) return Fail(Error::sys("sync", dir_, errno));
        subDir = fs::Fd(::open(subPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!subDir.valid()) return Fail(Error::sys("open", subPath, errno));

    std::string temp;
    fs::Fd file;
    // Only a name already taken is worth another try; any other error ends the loop at once.
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        temp = tempName();
        file = fs::Fd(::openat(subDir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!file.valid() && errno != EEXIST) break;
    }
    if (!file.valid()) return Fail(Error::sys("open", subPath + "/" + temp, errno));
    // Takes the error number as an argument because closing and unlinking may overwrite errno.
    auto fail = [&](const char* op, int e) {
        file.reset();
        ::unlinkat(subDir.get(), temp.c_str(), 0);
        return Fail(Error::sys(op, subPath + "/" + temp, e));
    };
    if (int e = fs::writeAll(file.get(), bytes)) return fail("write", e);
    // Before the rename, so that after a crash the final name does not stand for content that
    // never reached the disk.
    if (::fsync(file.get()) != 0) return fail("write", errno);
    if (int e = file.close()) return fail("close", e);

    // Named by the time it was kept; a version kept in the same microsecond
    // takes the next free one.
    VersionName v{at, deletion};
    // With 10-00-00_000000Z taken, the next try is 10-00-00_000001Z. A deletion and a plain
    // version of the same microsecond differ in their suffix and do not collide.
    for (;;) {
        std::string final = versionId(v) + ".md";
        // RENAME_NOREPLACE checks and renames in one step, so an existing version is not
        // overwritten.
        if (::renameat2(subDir.get(), temp.c_str(), subDir.get(), final.c_str(), RENAME_NOREPLACE) == 0)
            break;
        int e = errno;
        if (e == EEXIST) {
            v.time += std::chrono::microseconds(1);
            continue;
        }
        if (e != EINVAL && e != ENOSYS) return fail("rename", e);
        // A file system without the no-replace rename: the store's locks
        // keep anyone else from taking the name between the look and the rename.
        struct stat st;
        if (::fstatat(subDir.get(), final.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            v.time += std::chrono::microseconds(1);
            continue;
        }
        if (::renameat(subDir.get(), temp.c_str(), subDir.get(), final.c_str()) != 0)
            return fail("rename", errno);
        break;
    }
    // The rename lives in the directory, which needs a sync of its own.
    if (::fsync(subDir.get()) != 0) return Fail(Error::sys("sync", subPath, errno));
    return {};
}

// Removes the versions of one subdirectory that expired names at the given time. With leftovers
// set it also deletes the temporary files, including one that a running keep is still writing, so
// it must not be set while versions are being kept.
void History::tidy(const std::string& sub, Time at, bool leftovers) {
    std::string subPath = dir_ + "/" + sub;
    if (leftovers) {
        Result<std::vector<fs::DirEntry>> temps =
            fs::readDirectory(subPath, [](std::string_view n) { return isTempName(n); });
        if (temps)
            for (const fs::DirEntry& e : *temps) ::unlink((subPath + "/" + e.name).c_str());
    }
    Result<std::vector<std::pair<std::string, VersionName>>> kept = listVersions(subPath);
    // Returns before the rmdir below, so a subdirectory that held no versions to begin with is
    // left in place.
    if (!kept || kept->empty()) return;
    std::vector<Time> times;
    for (const auto& [file, v] : *kept) times.push_back(v.time);
    // The positions refer to times, which was filled in the order of kept, so they index both.
    std::vector<std::size_t> gone = expired(times, at);
    for (std::size_t i : gone) ::unlink((subPath + "/" + (*kept)[i].first).c_str());
    // A subdirectory left empty goes too; one holding anything else stays.
    if (gone.size() == kept->size()) ::rmdir(subPath.c_str());
}

// Tidies one subdirectory per call, spreading the work over many changes instead of making one
// change pay for all.
void History::tidyAnother(Time at) {
    std::string next;
    {
        std::lock_guard lock(sweepMu_);
        // A new list is read only when the old one is used up and an hour has passed since it was
        // read. With three subdirectories, three calls tidy one each and later calls do nothing
        // until the hour is over.
        if (sweepAt_ == sweep_.size() && (!listedAt_ || at - *listedAt_ >= kRelistEvery)) {
            sweep_.clear();
            sweepAt_ = 0;
            // Set before the read, so a directory that cannot be listed is also left alone for an
            // hour.
            listedAt_ = at;
            Result<std::vector<fs::DirEntry>> entries = fs::readDirectory(dir_);
            if (entries)
                for (fs::DirEntry& e : *entries)
                    if (e.type == fs::EntryType::kDirectory && nameOfSubdirectory(e.name))
                        sweep_.push_back(std::move(e.name));
        }
        if (sweepAt_ < sweep_.size()) next = sweep_[sweepAt_++];
    }
    // Outside the lock, so that other changes do not wait for this disk work.
    if (!next.empty()) tidy(next, at, false);
}

Result<std::vector<Version>> History::versions(std::string_view name) const {
    std::vector<Version> out;
    if (!canHaveVersions(name)) return out;
    std::string subPath = pathOf(name);
    Result<std::vector<std::pair<std::string, VersionName>>> kept = listVersions(subPath);
    if (!kept) return Fail(kept.error());
    for (const auto& [file, v] : *kept) {
        Result<std::uint64_t> size = sizeOf(subPath + "/" + file);
        // One tidied away meanwhile is left out.
        if (!size) {
            if (size.error().errnum() == ENOENT) continue;
            return Fail(size.error());
        }
        out.push_back(versionOf(v, *size));
    }
    // Newest first, as directory order means nothing.
    std::sort(out.begin(), out.end(), [](const Version& a, const Version& b) { return a.time > b.time; });
    return out;
}

Result<std::optional<KeptVersion>> History::version(std::string_view name, std::string_view id) const {
    // The id must parse before it becomes part of a path, so "../2026-12-21T10-00-00_000000Z" is
    // simply no version.
    std::optional<VersionName> v = parseVersionId(id);
    if (!v || !canHaveVersions(name)) return std::optional<KeptVersion>();
    std::string path = pathOf(name) + "/" + std::string(id) + ".md";
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW makes a symbolic link fail
    // with ELOOP, which is answered below as no version.
    fs::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::optional<KeptVersion>();
        return Fail(Error::sys("open", path, errno));
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Fail(Error::sys("read", path, errno));
    // Asked of the open descriptor, so it concerns the very file that is read next.
    if (!S_ISREG(st.st_mode)) return std::optional<KeptVersion>();
    std::string content;
    if (int e = fs::readAll(fd.get(), content, static_cast<std::size_t>(st.st_size)); e != 0)
        return Fail(Error::sys("read", path, e));
    // Taken from the bytes actually read, and before content is moved away.
    const std::size_t size = content.size();
    return std::optional<KeptVersion>(KeptVersion{versionOf(*v, size), std::move(content)});
}

// Lists deleted documents by their newest deletion version, leaving out those that exist says are
// there. exists is called during the directory walk, so its cost is paid once per candidate.
Result<std::vector<Trashed>> History::trash(const std::function<bool(std::string_view)>& exists) const {
    std::vector<Trashed> out;
    Result<std::vector<fs::DirEntry>> entries = fs::readDirectory(dir_);
    if (!entries) return Fail(entries.error());
    for (const fs::DirEntry& e : *entries) {
        if (e.type != fs::EntryType::kDirectory) continue;
        std::optional<std::string> name = nameOfSubdirectory(e.name);
        if (!name || exists(*name)) continue;
        std::string subPath = dir_ + "/" + e.name;
        // One subdirectory that cannot be read leaves the others listed.
        Result<std::vector<std::pair<std::string, VersionName>>> kept = listVersions(subPath);
        if (!kept) continue;
        // Points into kept, which is not changed while the pointer is in use. Plain versions are
        // passed over, so a document with no deletion version is not listed even if its file is
        // gone.
        const std::pair<std::string, VersionName>* newest = nullptr;
        for (const auto& k : *kept)
            if (k.second.deletion && (!newest || k.second.time > newest->second.time)) newest = &k;
        if (!newest) continue;
        Result<std::uint64_t> size = sizeOf(subPath + "/" + newest->first);
        // The file may have been tidied away since the listing; the entry is then dropped without
        // failing the whole answer.
        if (!size) continue;
        out.push_back(Trashed{std::move(*name), versionOf(newest->second, *size)});
    }
    std::sort(out.begin(), out.end(),
              [](const Trashed& a, const Trashed& b) { return a.version.time > b.version.time; });
    return out;
}

}  // namespace scribrel::versions
