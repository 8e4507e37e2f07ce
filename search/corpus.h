// The folded copy of the data directory's documents that search reads, made
// on the first search and kept exact by inotify: before each answer the
// queue of the directory's events is drained and every document it names is
// read again. Events reach the queue before the call that caused them
// returns, so whatever was saved, written or removed before a search began
// (by this process or any other) is in its answer. A full queue, or the
// directory itself going, makes the next search read everything again.
//
// Documents are read as the store reads them: after following symbolic
// links, only regular files, opened without waiting (a pipe never blocks a
// search). A document that is a symbolic link is read at every search, since
// changes where it leads are not seen. One that cannot be read, or is too
// large for memory, is left out.
//
// No descriptor of the directory is held (the watch alone), so that its
// removal is reported at once.
//
// Thread-safe; every call may wait for the disk, so none runs on a network
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "fs/fd.h"
#include "logging/logger.h"
#include "search/snippet.h"

namespace scribrel::search {

// The most results an answer lists.
inline constexpr std::size_t kMaxResults = 50;

struct Found {
    std::string name;
    std::vector<MatchLine> matches;
};

struct Answer {
    std::size_t total = 0;
    std::vector<Found> results;
};

class Corpus {
public:
    Corpus(std::string dataDir, logging::Logger* log);

    // The documents holding every term (folded) in their name or content:
    // those matching by name first, then more occurrences in the content
    // first, then by name as bytes; at most kMaxResults of them.
    Result<Answer> search(const std::vector<std::string>& terms);

    // Drops the copy (the next search makes it again).
    void drop();

private:
    struct Document {
        std::string foldedName;
        std::string folded;
        bool linked = false;  // read at every search
    };

    // Makes the copy, or brings it up to date; under the exclusive lock.
    Result<void> refresh();
    Result<void> build();
    // Reads the document file name again, or removes it from the copy.
    void reload(const std::string& fileName);
    // Reads events until none is left; false when everything must be read
    // again.
    bool drainEvents(std::vector<std::string>& names);

    std::string pathOf(const std::string& fileName) const { return dataDir_ + "/" + fileName; }

    std::string dataDir_;
    logging::Logger* log_;
    std::shared_mutex mu_;
    bool built_ = false;
    bool watchLogged_ = false;
    fs::Fd events_;
    std::map<std::string, Document> docs_;  // by name, as the listing orders them
    // The entries of docs_ in order, for the threads that share a search.
    std::vector<const std::pair<const std::string, Document>*> order_;
    bool orderStale_ = true;

    // A document's place in the ranking.
    struct Hit {
        const std::pair<const std::string, Document>* entry;
        bool byName;
        std::uint64_t occurrences;
    };
    static bool ranksBefore(const Hit& a, const Hit& b) {
        if (a.byName != b.byName) return a.byName;
        if (a.occurrences != b.occurrences) return a.occurrences > b.occurrences;
        return a.entry->first < b.entry->first;
    }
};

// The whole content of the regular file at path, after following links;
// nothing for anything else, a failure to read or a file too large for
// memory. Never waits for a writer.
std::optional<std::string> readRegular(const std::string& path);

}  // namespace scribrel::search
