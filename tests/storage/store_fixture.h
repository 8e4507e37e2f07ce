// Shared pieces of the store's tests: a store over a fresh data directory
// whose log lines (plain form, debug and up) can be read back as events, a
// look at the raw directory, and running a piece of code as an unprivileged
// user.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "logging/logger.h"
#include "storage/storage.h"
#include "tests/support/log_lines.h"
#include "tests/support/temp_dir.h"

namespace scribrel::storage::testing {

// One parsed log line.
using Event = scribrel::testing::LogLine;

// A logger writing the plain form at level debug into a temporary file.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    logging::Logger* logger() { return logger_.get(); }
    std::vector<Event> events() const;
    // Forgets what was logged so far.
    void clear();

private:
    std::string path_;
    int fd_ = -1;
    std::unique_ptr<logging::Logger> logger_;
};

// A store over <tmp>/data (created), with its log captured.
class StoreTest : public ::testing::Test {
protected:
    StoreTest();
    scribrel::testing::TempDir tmp;
    std::string dataDir;
    LogCapture log;
    Storage store;

    std::string doc(const std::string& file) const { return dataDir + "/" + file; }
    // The names in the data directory, sorted, "." and ".." left out.
    std::vector<std::string> rawEntries() const;
};

// The file's permission bits, or -1 when lstat fails.
int modeOf(const std::string& path);

// Sets the umask for a scope.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t m) : old_(::umask(m)) {}
    ~UmaskGuard() { ::umask(old_); }

private:
    mode_t old_;
};

// Runs fn in a child process as the user and group nobody (65534) and
// returns what fn returned. When the tests do not run as root, the child
// keeps the current user, which is unprivileged already.
std::string asNobody(const std::function<std::string()>& fn);

constexpr uid_t kNobody = 65534;

// Text of a failed result, or "ok".
template <class R>
std::string outcome(const R& r) {
    return r ? std::string("ok") : r.error().text();
}

}  // namespace scribrel::storage::testing
