// A read that never waits: the waiting read's own answer and log line when
// nothing has to wait, and nothing at all (so that the read that may wait,
// on the blocking pool, answers) otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/storage/store_fixture.h"
#include "tests/support/log_lines.h"

namespace scribrel::storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using scribrel::testing::writeFile;

class CachedReadTest : public testing::StoreTest {};

TEST_F(CachedReadTest, AnswersAsGetDoesOrDeclinesWithoutALogLine) {
    writeFile(doc("notes.md"), "hello");
    writeFile(doc("empty.md"), "");
    writeFile(doc("binary.md"), std::string("a\0b\xff", 4));
    writeFile(doc("limit.md"), std::string(kCachedReadLimit, 'x'));
    writeFile(doc("over.md"), std::string(kCachedReadLimit + 1, 'x'));
    fs::create_symlink("notes.md", doc("link.md"));
    fs::create_directory(doc("dir.md"));
    ASSERT_EQ(::mkfifo(doc("pipe.md").c_str(), 0644), 0);
    // Where the read is answered: here, or left to Get; a link may be
    // either (following it can need more than the caches give at once).
    enum Where { kHere, kLeft, kEither };
    struct Case {
        std::string name;
        Where where;
    } cases[] = {
        {"notes", kHere},   {"empty", kHere}, {"binary", kHere}, {"limit", kHere},
        {"link", kEither},  {"over", kLeft},  {"dir", kLeft},    {"pipe", kLeft},
        {"missing", kLeft}, {"", kLeft},      {"a/b", kLeft},    {"..", kLeft},
    };
    for (const auto& c : cases) {
        log.clear();
        std::optional<Result<std::string>> cached = store.Get(c.name, threads::Wait::kNever);
        std::vector<testing::Event> cachedLog = log.events();
        if (c.where != kEither) {
            ASSERT_EQ(cached.has_value(), c.where == kHere) << c.name;
        }
        if (!cached) {
            EXPECT_TRUE(cachedLog.empty()) << c.name;
            continue;
        }
        log.clear();
        Result<std::string> got = store.Get(c.name, threads::Wait::kMay).value();
        ASSERT_TRUE(got) << c.name;
        ASSERT_TRUE(*cached) << c.name;
        EXPECT_EQ(**cached, *got) << c.name;
        std::vector<testing::Event> getLog = log.events();
        ASSERT_EQ(cachedLog.size(), 1u) << c.name;
        ASSERT_EQ(getLog.size(), 1u) << c.name;
        EXPECT_EQ(cachedLog[0].level, getLog[0].level) << c.name;
        EXPECT_EQ(cachedLog[0].msg, getLog[0].msg) << c.name;
        EXPECT_EQ(cachedLog[0].fields, getLog[0].fields) << c.name;
    }
}

// Pages that are not in memory are left to the read that may wait for them.
// The read that declines still starts the kernel's readahead, and on a fast
// disk that can finish before the read looks again, so one try may find the
// bytes after all: the test evicts and tries a few times, and a read that
// never declines (one that waits for the disk) fails every try.
TEST(CachedReadDiskTest, DeclinesWhenTheBytesAreNotInThePageCache) {
    // Under /var/tmp, which is less often a memory file system than /tmp.
    char tmpl[] = "/var/tmp/scribrel-cached-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    std::string dataDir = tmpl;
    testing::LogCapture log;
    Storage store(dataDir, log.logger());
    const std::string path = dataDir + "/cold.md";
    const std::string content(64 * 1024, 'c');
    writeFile(path, content);
    // Evicts the file's pages; false when the kernel kept some in memory.
    auto evict = [&] {
        int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) return false;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        void* map = ::mmap(nullptr, content.size(), PROT_READ, MAP_SHARED, fd, 0);
        bool anyResident = map == MAP_FAILED;
        if (map != MAP_FAILED) {
            std::vector<unsigned char> resident(
                content.size() / static_cast<size_t>(::sysconf(_SC_PAGESIZE)) + 1);
            anyResident = ::mincore(map, content.size(), resident.data()) != 0;
            for (unsigned char r : resident) anyResident = anyResident || (r & 1);
            ::munmap(map, content.size());
        }
        ::close(fd);
        return !anyResident;
    };
    if (!evict()) {
        fs::remove_all(dataDir);
        GTEST_SKIP() << "this file system keeps the file's pages in memory";
    }
    bool declined = !store.Get("cold", threads::Wait::kNever).has_value();
    for (int attempt = 1; attempt < 5 && !declined; ++attempt)
        declined = evict() && !store.Get("cold", threads::Wait::kNever).has_value();
    EXPECT_TRUE(declined) << "a read that must not wait read pages that were not in memory, 5 times";
    EXPECT_EQ(store.Get("cold", threads::Wait::kMay).value().value(), content);
    fs::remove_all(dataDir);
}

// The writer preference holds on this path too: once a save waits for the
// lock, a read that never waits does not join the readers ahead of it, and returns at
// once instead of waiting. The store's log goes to a pipe that is kept full,
// so that a Get holds the shared lock inside its "Getting file" line until
// the test reads the pipe.
class CachedReadConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(pipe_), 0);
        int flags = ::fcntl(pipe_[1], F_GETFL);
        ::fcntl(pipe_[1], F_SETFL, flags | O_NONBLOCK);
        std::string filler(4096, 'f');
        while (::write(pipe_[1], filler.data(), filler.size()) > 0) {
        }
        ::fcntl(pipe_[1], F_SETFL, flags);
        logger_.emplace(pipe_[1], logging::Logger::Form::kPlain);
        logger_->setLevel(logging::Level::kDebug);
        ::mkdir(dataDir_.c_str(), 0755);
        writeFile(dataDir_ + "/notes.md", "old");
    }
    void TearDown() override {
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    // Reads the pipe until it is closed or every thread is done; returns the
    // store's lines (the filler left out).
    std::vector<std::string> drain(const std::function<bool()>& done) {
        int flags = ::fcntl(pipe_[0], F_GETFL);
        ::fcntl(pipe_[0], F_SETFL, flags | O_NONBLOCK);
        std::string all;
        char buf[8192];
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            ssize_t n = ::read(pipe_[0], buf, sizeof buf);
            if (n > 0) {
                all.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (done()) break;
            std::this_thread::sleep_for(1ms);
        }
        std::vector<std::string> lines;
        size_t start = all.find_first_not_of('f');
        for (size_t pos = start, nl;
             pos != std::string::npos && (nl = all.find('\n', pos)) != std::string::npos; pos = nl + 1) {
            scribrel::testing::LogLine e = scribrel::testing::parseLogLine(all.substr(pos, nl - pos));
            lines.push_back(e.msg + " " + e.fields["name"]);
        }
        return lines;
    }

    int pipe_[2] = {-1, -1};
    scribrel::testing::TempDir tmp_;
    std::string dataDir_ = tmp_ / "data";
    std::optional<logging::Logger> logger_;
};

TEST_F(CachedReadConcurrencyTest, AWaitingWriterKeepsItOut) {
    Storage store(dataDir_, &*logger_);
    std::atomic<bool> readerDone = false, saverDone = false;
    std::thread reader([&] {
        (void)store.Get("notes", threads::Wait::kMay);
        readerDone = true;
    });
    std::thread saver([&] {
        EXPECT_TRUE(store.Save("notes", "new!"));
        saverDone = true;
    });
    // The save writes its temporary file before it queues for the lock.
    auto tempDone = [&] {
        for (const auto& e : fs::directory_iterator(dataDir_))
            if (std::error_code ec; e.path().filename().string().starts_with(".scribrel-save-") &&
                                    fs::file_size(e.path(), ec) == 4)
                return true;
        return false;
    };
    for (int i = 0; i < 5000 && !tempDone(); ++i) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(300ms);
    auto cached = std::async(std::launch::async, [&] { return store.Get("notes", threads::Wait::kNever); });
    bool returned = cached.wait_for(5s) == std::future_status::ready;
    std::vector<std::string> lines = drain([&] { return readerDone && saverDone; });
    reader.join();
    saver.join();
    ASSERT_TRUE(returned) << "the read that never waits waited";
    EXPECT_FALSE(cached.get().has_value());
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Getting file notes", "Saving file notes", "File saved notes"}));
    std::optional<Result<std::string>> after = store.Get("notes", threads::Wait::kNever);
    ASSERT_TRUE(after && *after);
    EXPECT_EQ(**after, "new!");
}

}  // namespace
}  // namespace scribrel::storage
