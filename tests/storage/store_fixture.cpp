/*
 * Lets storage tests look at what a store leaves behind: log lines, raw directory entries and file
 * modes. The fixture's store logs into a temporary file, which events() parses afresh at each
 * call. Code to be run without privileges goes through a forked child, so its returned string
 * reaches the test but its changes to memory do not.
 */
#include "tests/storage/store_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace scribrel::storage::testing {

LogCapture::LogCapture() {
    char tmpl[] = "/tmp/scribrel-log-XXXXXX";
    fd_ = ::mkstemp(tmpl);
    if (fd_ < 0) throw std::runtime_error("mkstemp failed");
    path_ = tmpl;
    logger_ = std::make_unique<logging::Logger>(fd_, logging::Logger::Form::kPlain);
    logger_->setLevel(logging::Level::kDebug);
}

LogCapture::~LogCapture() {
    ::close(fd_);
    ::unlink(path_.c_str());
}

std::vector<Event> LogCapture::events() const {
    return scribrel::testing::parseLogLines(scribrel::testing::readFile(path_));
}

void LogCapture::clear() {
    // The logger was given this descriptor, so the offset must go back as well: a write at the old
    // offset would leave a gap of zero bytes.
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
        throw std::runtime_error("truncate failed");
}

// Members are built in declaration order, so store can already use dataDir and the logger of log.
StoreTest::StoreTest() : dataDir(tmp / "data"), store(dataDir, log.logger()) {
    ::mkdir(dataDir.c_str(), 0755);
}

std::vector<std::string> StoreTest::rawEntries() const {
    std::vector<std::string> names;
    DIR* d = ::opendir(dataDir.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

int modeOf(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

std::string asNobody(const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        if (::geteuid() == 0) {
            // Groups go first, because after the change of user id the child has lost the right to
            // change them.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                ::setresuid(kNobody, kNobody, kNobody) != 0)
                ::_exit(3);
        }
        std::string r = fn();
        std::size_t off = 0;
        while (off < r.size()) {
            ssize_t n = ::write(fds[1], r.data() + off, r.size() - off);
            if (n <= 0) ::_exit(4);
            off += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    // Read to the end before waitpid: a child with more output than the pipe holds would otherwise
    // block in write while the parent waits for its exit.
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("child as nobody failed, status " + std::to_string(status));
    return out;
}

}  // namespace scribrel::storage::testing
