// The lock's writer preference, and the store under parallel saves and reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage/rwlock.h"
#include "storage/storage.h"
#include "tests/storage/store_fixture.h"

namespace scribrel::storage {
namespace {

using namespace std::chrono_literals;
using testing::Event;
using StorageConcurrencyTest = testing::StoreTest;
namespace fs = std::filesystem;

// Holds the lock shared, queues a writer, then sends a reader; returns who
// got the lock first after the first reader let go: "writer" on a lock that
// prefers writers, "reader" on one that lets late readers pass.
template <class Lock>
std::string firstAfterWaitingWriter(Lock& lock) {
    std::mutex m;
    std::vector<std::string> order;
    auto note = [&](const char* who) {
        std::lock_guard g(m);
        order.push_back(who);
    };
    std::atomic<bool> writerStarted{false}, readerIn{false};

    lock.lock_shared();
    std::thread writer([&] {
        writerStarted = true;
        lock.lock();
        note("writer");
        lock.unlock();
    });
    if constexpr (requires { lock.waitingWriters(); }) {
        while (lock.waitingWriters() == 0) std::this_thread::yield();
    } else {
        // The platform's lock cannot tell; give the writer time to block.
        while (!writerStarted) std::this_thread::yield();
        std::this_thread::sleep_for(100ms);
    }
    std::thread reader([&] {
        lock.lock_shared();
        readerIn = true;
        note("reader");
        lock.unlock_shared();
    });
    // Give a reader that may pass the queued writer every chance to do so.
    for (int i = 0; i < 200 && !readerIn; ++i) std::this_thread::sleep_for(1ms);
    lock.unlock_shared();
    writer.join();
    reader.join();
    return order.front();
}

TEST(RwLockConcurrencyTest, WaitingWriterKeepsOutLaterReaders) {
    RwLock lock;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(firstAfterWaitingWriter(lock), "writer");
}

// The reason RwLock exists: the platform's lock lets the late reader pass,
// which the check above tells apart.
TEST(RwLockConcurrencyTest, PlatformSharedMutexPrefersReaders) {
    std::shared_mutex lock;
    EXPECT_EQ(firstAfterWaitingWriter(lock), "reader");
}

TEST(RwLockConcurrencyTest, ReadersShareWritersExclude) {
    RwLock lock;
    // Two readers, each holding the lock until it sees the other inside too (or
    // gives up after a while): on a lock that shuts readers out, neither sees both.
    {
        std::atomic<int> inside{0}, sawBoth{0};
        auto reader = [&] {
            std::shared_lock l(lock);
            inside.fetch_add(1);
            auto giveUp = std::chrono::steady_clock::now() + 5s;
            while (inside.load() < 2 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
            if (inside.load() == 2) sawBoth.fetch_add(1);
        };
        std::thread a(reader), b(reader);
        a.join();
        b.join();
        EXPECT_EQ(sawBoth.load(), 2);
    }
    std::atomic<int> readers{0}, writers{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> ts;
    for (int t = 0; t < 6; ++t) {
        ts.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (t < 2) {
                    std::unique_lock l(lock);
                    if (writers.fetch_add(1) != 0 || readers.load() != 0) overlap = true;
                    writers.fetch_sub(1);
                } else {
                    std::shared_lock l(lock);
                    readers.fetch_add(1);
                    if (writers.load() != 0) overlap = true;
                    readers.fetch_sub(1);
                }
            }
        });
    }
    for (auto& t : ts) t.join();
    EXPECT_FALSE(overlap);
}

// The data directory's lock as another process holds it: a descriptor of our
// own, locked until release.
class OtherProcessLock {
public:
    explicit OtherProcessLock(const std::string& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
    }
    ~OtherProcessLock() { release(); }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

void waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(1ms);
}

// Whether dir holds a temporary file of a save with size bytes written.
bool tempWritten(const std::string& dir, std::size_t size) {
    for (const auto& e : fs::directory_iterator(dir))
        if (std::error_code ec; e.path().filename().string().starts_with(".scribrel-save-") &&
                                fs::file_size(e.path(), ec) == size)
            return true;
    return false;
}

// A save that waits for another process's lock on the data directory holds
// nothing readers need: a Get and a List that arrive meanwhile are answered
// at once, with what is on disk. A second save queues behind the first, and
// once the lock is free both go through in the order they came.
TEST_F(StorageConcurrencyTest, SavesWaitingForAnotherProcessNeverHoldUpReads) {
    scribrel::testing::writeFile(doc("notes.md"), "old");
    OtherProcessLock other(dataDir);
    std::thread first([&] { ASSERT_TRUE(store.Save("first", "1")); });
    waitFor([&] { return tempWritten(dataDir, 1); });
    std::this_thread::sleep_for(300ms);
    std::thread saver([&] { ASSERT_TRUE(store.Save("notes", "new")); });
    waitFor([&] { return tempWritten(dataDir, 3); });
    std::this_thread::sleep_for(300ms);
    std::promise<std::string> seen;
    std::thread reader([&] {
        std::string content = store.Get("notes", threads::Wait::kMay).value().value();
        auto names = store.List();
        if (names && names->has_value() && **names == std::vector<std::string>{"notes"})
            content += ", listed";
        seen.set_value(content);
    });
    // Neither waits for the lock to go.
    std::future<std::string> answer = seen.get_future();
    ASSERT_EQ(answer.wait_for(3s), std::future_status::ready);
    EXPECT_EQ(answer.get(), "old, listed");
    other.release();
    reader.join();
    first.join();
    saver.join();
    EXPECT_EQ(store.Get("notes", threads::Wait::kMay).value().value(), "new");
    std::vector<std::string> msgs;
    for (Event e : log.events()) msgs.push_back(e.msg + " " + e.fields["name"]);
    EXPECT_EQ(msgs, (std::vector<std::string>{"Getting file notes", "Listing all files ", "Listed files ",
                                              "Saving file first", "File saved first", "Saving file notes",
                                              "File saved notes", "Getting file notes"}));
}

// Runs change() while a Save of notes has written its temporary file (in
// tempDir) and queues for the lock behind a save that waits for another
// process's lock on the data directory; returns the Save's outcome.
std::string saveAcrossChange(Storage& store, testing::LogCapture& log, const std::string& dataDir,
                             const std::string& tempDir, const std::string& content,
                             const std::function<void()>& change) {
    log.clear();
    OtherProcessLock other(dataDir);
    std::thread blocked([&] { (void)store.Save("blocker", "b"); });
    // Its temporary file written, it waits for the data directory's lock.
    waitFor([&] { return tempWritten(dataDir, 1); });
    std::this_thread::sleep_for(300ms);
    std::string result;
    std::thread saver([&] { result = testing::outcome(store.Save("notes", content)); });
    waitFor([&] { return tempWritten(tempDir, content.size()); });
    std::this_thread::sleep_for(300ms);
    change();
    other.release();
    blocked.join();
    saver.join();
    ::unlink((dataDir + "/blocker.md").c_str());
    return result;
}

// What changes while a save waits for the lock is what the save meets: it
// acts as if it had run whole after the change.
TEST_F(StorageConcurrencyTest, SaveActsOnWhatItFindsUnderTheLock) {
    using scribrel::testing::readFile;
    using scribrel::testing::writeFile;
    const std::string a = tmp / "a", b = tmp / "b";
    fs::create_directory(a);
    fs::create_directory(b);
    writeFile(a + "/x.md", "old a");
    writeFile(b + "/y.md", "old b");
    fs::create_symlink(a + "/x.md", doc("notes.md"));

    // The link now leads elsewhere: the new target is written, the old one kept.
    EXPECT_EQ(saveAcrossChange(store, log, dataDir, a, "new",
                               [&] {
                                   fs::remove(doc("notes.md"));
                                   fs::create_symlink(b + "/y.md", doc("notes.md"));
                               }),
              "ok");
    EXPECT_EQ(readFile(b + "/y.md"), "new");
    EXPECT_EQ(readFile(a + "/x.md"), "old a");
    EXPECT_EQ(std::distance(fs::directory_iterator(a), fs::directory_iterator()), 1);

    // The mode changed meanwhile: the changed mode is kept.
    fs::remove(doc("notes.md"));
    writeFile(doc("notes.md"), "old");
    ::chmod(doc("notes.md").c_str(), 0644);
    EXPECT_EQ(saveAcrossChange(store, log, dataDir, dataDir, "newer",
                               [&] { ::chmod(doc("notes.md").c_str(), 0600); }),
              "ok");
    EXPECT_EQ(readFile(doc("notes.md")), "newer");
    EXPECT_EQ(testing::modeOf(doc("notes.md")), 0600);

    // Deleted meanwhile: a new document with the mode of a new one.
    {
        testing::UmaskGuard u(022);
        EXPECT_EQ(
            saveAcrossChange(store, log, dataDir, dataDir, "newest", [&] { fs::remove(doc("notes.md")); }),
            "ok");
    }
    EXPECT_EQ(readFile(doc("notes.md")), "newest");
    EXPECT_EQ(testing::modeOf(doc("notes.md")), 0644);
    EXPECT_EQ(rawEntries(), std::vector<std::string>{"notes.md"});
}

// Whole versions only: each is one letter repeated, of a length of its own.
std::string fill(int k) {
    return std::string(static_cast<std::size_t>(20000 + 997 * k), static_cast<char>('a' + k));
}

TEST_F(StorageConcurrencyTest, SavesAndReadsNeverShowTornContent) {
    ASSERT_TRUE(store.Save("doc", fill(0)));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0}, failures{0};
    std::vector<std::thread> writers, readers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 40; ++i)
                if (!store.Save("doc", fill(1 + (w * 7 + i) % 20))) ++failures;
        });
    }
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            auto deadline = std::chrono::steady_clock::now() + 60s;
            while (!done && std::chrono::steady_clock::now() < deadline) {
                auto got = store.Get("doc", threads::Wait::kMay).value();
                if (!got) {
                    ++failures;
                    continue;
                }
                const std::string& s = *got;
                int k = s.empty() ? -1 : s[0] - 'a';
                if (k < 0 || k > 20 || s != fill(k)) ++torn;
                ++reads;
                auto names = store.List();
                if (!names || !names->has_value() || **names != std::vector<std::string>{"doc"}) ++torn;
            }
        });
    }
    for (auto& t : writers) t.join();
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(failures, 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(rawEntries(), std::vector<std::string>{"doc.md"});
}

}  // namespace
}  // namespace scribrel::storage
