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
#include "search/fold.h"
#include "search/needle.h"

namespace scribrel::search {
namespace {

constexpr std::string_view kSuffix = ".md";

bool isDocumentFile(std::string_view n) {
    return n.size() >= kSuffix.size() && n.ends_with(kSuffix);
}

// Everything that can change what a document file holds or whether it is
// there; the directory's own end, too.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// A document's place in the ranking.
struct Hit {
    const std::string* name;
    bool byName;
    std::uint64_t occurrences;
};

bool ranksBefore(const Hit& a, const Hit& b) {
    if (a.byName != b.byName) return a.byName;
    if (a.occurrences != b.occurrences) return a.occurrences > b.occurrences;
    return *a.name < *b.name;
}

}  // namespace

std::optional<std::string> readRegular(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    fs::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    try {
        std::string content;
        content.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096);
        std::size_t used = 0;
        for (;;) {
            if (used == content.size()) content.resize(content.size() * 2);
            ssize_t n = ::read(fd.get(), content.data() + used, content.size() - used);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::nullopt;
            }
            if (n == 0) break;
            used += static_cast<std::size_t>(n);
        }
        content.resize(used);
        return content;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

Corpus::Corpus(std::string dataDir, logging::Logger* log) : dataDir_(std::move(dataDir)), log_(log) {
    if (dataDir_.empty()) dataDir_ = ".";
}

void Corpus::drop() {
    std::unique_lock lock(mu_);
    built_ = false;
    docs_ = {};
    events_.reset();
}

Result<void> Corpus::build() {
    built_ = false;
    docs_ = {};
    events_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    // Watched before it is read, so that no change slips between the two.
    if (!events_.valid() || ::inotify_add_watch(events_.get(), dataDir_.c_str(), kWatchMask) < 0) {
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
    for (const fs::DirEntry& e : *entries)
        if (e.type != fs::EntryType::directory) reload(e.name);
    built_ = true;
    return {};
}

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
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
            if (ev->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))
                return false;
            if (ev->len == 0) continue;
            std::string_view name(ev->name, ::strnlen(ev->name, ev->len));
            if (isDocumentFile(name)) names.emplace_back(name);
        }
    }
}

Result<void> Corpus::refresh() {
    if (!built_ || !events_.valid()) return build();
    std::vector<std::string> names;
    if (!drainEvents(names)) return build();
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& n : names) reload(n);
    return {};
}

void Corpus::reload(const std::string& fileName) {
    std::string name = fileName.substr(0, fileName.size() - kSuffix.size());
    const std::string path = pathOf(fileName);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
        docs_.erase(name);
        return;
    }
    try {
        Document d;
        d.foldedName = fold(name);
        if (S_ISLNK(st.st_mode)) {
            d.linked = true;
        } else {
            std::optional<std::string> content = readRegular(path);
            if (!content) {
                docs_.erase(name);
                return;
            }
            foldInto(*content, d.folded);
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

    std::vector<Hit> hits;
    std::vector<std::pair<std::string, bool>> ranked;  // name, and whether its content holds a term
    Answer answer;
    for (;;) {
        {
            std::unique_lock lock(mu_);
            if (Result<void> r = refresh(); !r) return Fail(r.error());
        }
        std::shared_lock lock(mu_);
        if (!built_) continue;  // dropped meanwhile
        for (const auto& [name, doc] : docs_) {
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
            bool byName = true;
            std::uint64_t occurrences = 0;
            for (const Needle& n : needles) {
                bool inName = n.occursIn(doc.foldedName);
                std::uint64_t c = n.matchesLines() ? n.count(*text) : 0;
                if (!inName && c == 0 && !n.text().empty()) {
                    all = false;
                    break;
                }
                byName = byName && inName;
                occurrences += c;
            }
            if (all) hits.push_back(Hit{&name, byName, occurrences});
        }
        answer.total = hits.size();
        std::size_t shown = std::min(hits.size(), kMaxResults);
        std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(shown), hits.end(),
                          ranksBefore);
        for (std::size_t i = 0; i < shown; ++i) ranked.emplace_back(*hits[i].name, hits[i].occurrences > 0);
        break;
    }
    // The lines come from the documents as they are now, outside the lock.
    for (auto& [name, holdsTerm] : ranked) {
        Found f;
        f.name = std::move(name);
        if (holdsTerm) {
            std::optional<std::string> content = readRegular(pathOf(f.name + std::string(kSuffix)));
            if (content) f.matches = matchLines(*content, needles);
        }
        answer.results.push_back(std::move(f));
    }
    return answer;
}

}  // namespace scribrel::search
