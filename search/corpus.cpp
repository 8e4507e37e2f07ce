/*
 * Answers searches over the .md files of one directory from a folded copy held in memory. Each
 * search first brings the copy up to date under the exclusive lock, reloading the files named by
 * inotify events or rebuilding the whole copy when the events cannot be relied on. It then scans
 * and ranks the copy under the shared lock, and reads the matching lines from disk with no lock
 * held. build, refresh, drainEvents and reload take no lock themselves, so their caller must hold
 * mu_ exclusively.
 */
#include "search/corpus.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "fs/directory.h"
#include "fs/read_all.h"
#include "search/fold.h"
#include "search/needle.h"
#include "search/parallel.h"

namespace scribrel::search {
namespace {

constexpr std::string_view kSuffix = ".md";

// The comparison is by exact bytes, so notes.MD is not a document.
bool isDocumentFile(std::string_view n) {
    return n.size() >= kSuffix.size() && n.ends_with(kSuffix);
}

// Everything that can change what a document file holds or whether it is
// there; the directory's own end, too.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Documents a thread takes at a time.
constexpr std::size_t kPieceDocuments = 256;

}  // namespace

// The type is checked before the open, so that a device or FIFO is not opened, and again on the
// descriptor, because the path may have been replaced in between. O_NONBLOCK keeps a FIFO that
// slips in from blocking the open. Symbolic links are followed, and every failure gives nullopt.
std::optional<std::string> readRegular(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    fs::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    try {
        std::string content;
        // An empty file at fstat may still be written to meanwhile.
        const std::size_t hint = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 4095;
        if (fs::readAll(fd.get(), content, hint) != 0) return std::nullopt;
        return content;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

Corpus::Corpus(std::string dataDir, logging::Logger* log) : dataDir_(std::move(dataDir)), log_(log) {
    // An empty path would fail in the system calls, so it stands for the current directory.
    if (dataDir_.empty()) dataDir_.assign(1, '.');
}

// order_ points into docs_, so both are emptied together. The next search finds built_ false and
// builds again, as does one caught between its two locks.
void Corpus::drop() {
    std::unique_lock lock(mu_);
    built_ = false;
    docs_ = {};
    order_ = {};
    orderStale_ = true;
    events_.reset();
}

Result<void> Corpus::build() {
    built_ = false;
    docs_ = {};
    // order_ still holds pointers to the entries just discarded; this flag keeps them from being
    // followed until search refills it.
    orderStale_ = true;
    events_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    // Watched before it is read, so that no change slips between the two.
    if (!events_.valid() || ::inotify_add_watch(events_.get(), dataDir_.c_str(), kWatchMask) < 0) {
        // Saved first, because closing the descriptor may change errno. The build goes on without
        // a watch, and refresh then builds again at each search; the warning is given once.
        int e = errno;
        events_.reset();
        if (!watchLogged_) {
            watchLogged_ = true;
            log_->warn("Search reads every document at each search",
                       {{"error", Error::sys("inotify_add_watch", dataDir_, e)}});
        }
    }
    Result<std::vector<fs::DirEntry>> entries = fs::readDirectory(dataDir_, isDocumentFile);
    if (!entries) {
        events_.reset();
        return Fail(Error::wrap("failed to read data directory", entries.error()));
    }
    // An entry that reload cannot read is left out and does not fail the build.
    for (const fs::DirEntry& e : *entries)
        if (e.type != fs::EntryType::kDirectory) reload(e.name);
    built_ = true;
    return {};
}

// Returns true once the queue is empty (EAGAIN), and false when the copy can no longer be kept by
// events alone and must be rebuilt. names may receive the same file several times.
bool Corpus::drainEvents(std::vector<std::string>& names) {
    alignas(struct inotify_event) char buf[16 * 1024];
    for (;;) {
        ssize_t n = ::read(events_.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN;
        }
        if (n == 0) return false;
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
            // Records vary in length: the header is followed by len bytes of name. Stepping on
            // here, before the tests below, lets them continue without reading the same record
            // again.
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
            // Events were lost, or the watch or the directory itself is gone. Names gathered so
            // far do not matter, since refresh then rebuilds everything.
            if (ev->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))
                return false;
            // An event about the directory itself carries no name.
            if (ev->len == 0) continue;
            // The name is padded with zero bytes, which len includes.
            std::string_view name(ev->name, ::strnlen(ev->name, ev->len));
            if (isDocumentFile(name)) names.emplace_back(name);
        }
    }
}

Result<void> Corpus::refresh() {
    if (!built_ || !events_.valid()) return build();
    std::vector<std::string> names;
    if (!drainEvents(names)) return build();
    // One save can raise several events for a file, such as create, modify and close; without
    // duplicates it is read once.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& n : names) reload(n);
    if (!names.empty()) orderStale_ = true;
    return {};
}

// fileName must end in .md, which is cut off to give the key: notes.md is kept as notes. A file
// that is gone, unreadable or of another type loses its entry.
void Corpus::reload(const std::string& fileName) {
    std::string name = fileName.substr(0, fileName.size() - kSuffix.size());
    const std::string path = pathOf(fileName);
    struct stat st;
    // lstat, not stat, so that a link is seen as a link.
    if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
        docs_.erase(name);
        return;
    }
    try {
        Document d;
        d.foldedName = fold(name);
        if (S_ISLNK(st.st_mode)) {
            // The target may change without an event in the watched directory, so no text is kept
            // and each search reads it anew.
            d.linked = true;
        } else {
            std::optional<std::string> content = readRegular(path);
            if (!content) {
                docs_.erase(name);
                return;
            }
            foldInto(*content, d.folded);
            // The original text is freed before the shrink, which may need a second buffer for a
            // moment. Shrinking waits until more than an eighth is spare: 8000 bytes of text keep
            // a capacity of up to 9000.
            content.reset();
            if (d.folded.capacity() > d.folded.size() + d.folded.size() / 8) d.folded.shrink_to_fit();
        }
        docs_.insert_or_assign(std::move(name), std::move(d));
    } catch (const std::bad_alloc&) {
        docs_.erase(name);
    }
}

Result<Answer> Corpus::search(const std::vector<std::string>& terms) {
    std::vector<Needle> needles;
    needles.reserve(terms.size());
    for (const std::string& t : terms) needles.emplace_back(fold(t));

    // Holds copies, because the entries may be changed or freed once the shared lock is released.
    struct Ranked {
        std::string name;
        bool holdsTerm;
        std::vector<std::size_t> lines;  // found in the copy; none for a linked document
    };
    std::vector<Ranked> ranked;
    Answer answer;
    // The exclusive lock cannot be turned into a shared one, so another thread may get in between
    // the two; the state is then checked again and the round repeated if needed.
    for (;;) {
        {
            std::unique_lock lock(mu_);
            if (Result<void> r = refresh(); !r) return Fail(r.error());
            if (orderStale_) {
                order_.clear();
                order_.reserve(docs_.size());
                for (const auto& entry : docs_) order_.push_back(&entry);
                orderStale_ = false;
            }
        }
        std::shared_lock lock(mu_);
        if (!built_ || orderStale_) continue;  // dropped or changed meanwhile
        // Rounded up: 600 documents make 3 pieces, the last with 88.
        const std::size_t pieces = (order_.size() + kPieceDocuments - 1) / kPieceDocuments;
        // Each piece fills its own list, so the threads need no lock for their hits, and joining
        // the lists in piece order makes the sequence independent of timing.
        std::vector<std::vector<Hit>> found(pieces);
        forEachPiece(pieces, [&](std::size_t piece) {
            std::size_t end = std::min(order_.size(), (piece + 1) * kPieceDocuments);
            for (std::size_t i = piece * kPieceDocuments; i < end; ++i) {
                const auto& [name, doc] = *order_[i];
                std::string linkedText;
                const std::string* text = &doc.folded;
                if (doc.linked) {
                    std::optional<std::string> content = readRegular(pathOf(name + std::string(kSuffix)));
                    if (!content) continue;
                    try {
                        linkedText = fold(*content);
                    } catch (const std::bad_alloc&) {
                        continue;
                    }
                    text = &linkedText;
                }
                bool all = true;
                // Stays true only while every term is in the name. With no terms at all, each
                // readable document is a hit with no occurrences.
                bool byName = true;
                std::uint64_t occurrences = 0;
                for (const Needle& n : needles) {
                    bool inName = n.occursIn(doc.foldedName);
                    std::uint64_t c = n.matchesLines() ? n.count(*text) : 0;
                    // Each term must be in the name or the text, though not all in the same one.
                    // With "tea" only in the name and "green" twice in the text, the document is
                    // kept with byName false and 2 occurrences. An empty term rules nothing out.
                    if (!inName && c == 0 && !n.text().empty()) {
                        all = false;
                        break;
                    }
                    byName = byName && inName;
                    occurrences += c;
                }
                if (all) found[piece].push_back(Hit{order_[i], byName, occurrences});
            }
        });
        std::vector<Hit> hits;
        for (auto& f : found) hits.insert(hits.end(), f.begin(), f.end());
        // Counted before the cut to kMaxResults, so total can exceed the number of results.
        answer.total = hits.size();
        std::size_t shown = std::min(hits.size(), kMaxResults);
        std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(shown), hits.end(),
                          ranksBefore);
        for (std::size_t i = 0; i < shown; ++i) {
            const auto& [name, doc] = *hits[i].entry;
            Ranked r{name, hits[i].occurrences > 0, {}};
            if (r.holdsTerm && !doc.linked) r.lines = matchingLineNumbers(doc.folded, needles);
            ranked.push_back(std::move(r));
        }
        break;
    }
    // The lines themselves come from the documents, outside the lock: the copy
    // holds only the folded text.
    for (Ranked& r : ranked) {
        Found f;
        f.name = std::move(r.name);
        if (r.holdsTerm) {
            // A document that can no longer be read stays in the results without lines, as total
            // already counts it.
            std::optional<std::string> content = readRegular(pathOf(f.name + std::string(kSuffix)));
            if (content) {
                if (!r.lines.empty()) f.matches = linesAt(*content, r.lines, needles);
                // Changed since the copy was brought up to date: its own lines.
                if (f.matches.empty()) f.matches = matchLines(*content, needles);
            }
        }
        answer.results.push_back(std::move(f));
    }
    return answer;
}

}  // namespace scribrel::search
