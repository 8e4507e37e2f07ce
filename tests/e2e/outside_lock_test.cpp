// Another process holding the data directory's lock (a backup tool, any
// local user: the directory is world-readable), through the binary: saves
// and deletes wait for it a bounded time and then fail as the store fails,
// reads and listings never wait behind them, and the start waits, says so,
// and gives up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_lines.h"
#include "tests/support/process.h"
#include "tests/support/raw_http.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace scribrel::testing {
namespace {

using namespace std::chrono_literals;

// The start's log line must equal this text, while for saves and deletes it need only be part of
// the logged error.
constexpr const char* kLocked = "data directory locked by another process";
// Far longer than the ten seconds a save or the start waits.
constexpr auto kBound = 30s;
// An answer that waits for nothing, on a busy machine.
constexpr auto kPrompt = 3s;

// A child process that takes flock on dir and holds it until it is ended.
class OutsideHolder {
public:
    // Returns once the child holds the lock or has failed, because the read below blocks until a
    // byte or the end of the pipe arrives. If pipe2 or fork fails no child exists and holding()
    // stays false, so a test has to assert holding() before relying on the lock.
    explicit OutsideHolder(const std::string& dir) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe after fork in a threaded process.
            int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // Without LOCK_NB flock waits for a lock held elsewhere, and the constructor waits
            // along with it. _exit leaves without running the exit handlers and destructors copied
            // from the test process.
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            char c = 1;
            // Written only after flock has succeeded, so the byte's arrival means that the lock is
            // held.
            if (::write(ready[1], &c, 1) != 1) ::_exit(1);
            // pause() returns after a handled signal, hence the loop. The descriptor stays open
            // meanwhile, and the lock lasts as long as it does.
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        // The parent's copy of the write end has to be closed by now: if the child exits early,
        // read then sees the end of the pipe and returns 0 instead of blocking for ever.
        holding_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    // Ends the child even when a failed ASSERT leaves the test early, so that no process stays
    // behind with the lock.
    ~OutsideHolder() { release(); }
    // A copy would end and wait for the same process a second time.
    OutsideHolder(const OutsideHolder&) = delete;
    OutsideHolder& operator=(const OutsideHolder&) = delete;

    bool holding() const { return holding_; }
    // The kernel drops the lock when the killed child's descriptors are closed, and waitpid
    // returns only after the child has ended, so the lock is free on return. A second call does
    // nothing.
    void release() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // Marks that there is no child, so the destructor can't signal a process that has since
        // been given the same number.
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

std::string req(const std::string& method, const std::string& target, const std::string& body = "") {
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: x\r\n";
    if (method == "POST" || method == "PUT")
        r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

TEST(OutsideLockTest, SavesAndDeletesFailAfterABoundedWaitWhileReadsGoOn) {
    ServerProcess server;
    const std::string data = server.dir() / "data";
    writeFile(data + "/notes.md", "kept");
    OutsideHolder holder(data);
    ASSERT_TRUE(holder.holding());

    struct Case {
        std::string method, target, body, answer, logged;
    } cases[] = {
        {"PUT", "/api/files/notes", R"({"content":"new"})", "{\"error\":\"failed to update file\"}\n",
         "Failed to update file"},
        {"POST", "/api/files", R"({"name":"fresh","content":"x"})", "{\"error\":\"failed to create file\"}\n",
         "Failed to create file"},
        {"DELETE", "/api/files/notes", "", "{\"error\":\"failed to delete file\"}\n",
         "Failed to delete file"},
    };
    // All the requests are sent before any answer is read, so their waits overlap instead of
    // following one another. Index i here belongs to cases[i] below.
    std::vector<std::unique_ptr<Connection>> waiting;
    for (const Case& c : cases) {
        waiting.push_back(std::make_unique<Connection>("127.0.0.1", server.port()));
        waiting.back()->send(req(c.method, c.target, c.body));
    }
    // While they wait: a read and a listing are answered, before any of them.
    Connection reader("127.0.0.1", server.port());
    // Three rounds with a second's sleep take about three seconds, well inside the ten that a save
    // waits, so the changes are still pending while the reads are checked.
    for (int round = 0; round < 3; ++round) {
        reader.send(req("GET", "/api/files/notes"));
        auto got = reader.read(false, kPrompt);
        ASSERT_TRUE(got) << server.log();
        EXPECT_EQ(got->body, "{\"name\":\"notes\",\"content\":\"kept\"}\n");
        reader.send(req("GET", "/api/files"));
        auto list = reader.read(false, kPrompt);
        ASSERT_TRUE(list) << server.log();
        EXPECT_EQ(list->body, "[\"notes\"]\n");
        // A limit of zero only asks whether an answer has already arrived. One here would mean
        // that the request had failed at once.
        for (auto& w : waiting) EXPECT_FALSE(w->read(false, 0ms)) << "a save did not wait";
        std::this_thread::sleep_for(1s);
    }
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        auto a = waiting[i]->read(false, kBound);
        ASSERT_TRUE(a) << cases[i].method << "\n" << server.log();
        EXPECT_EQ(a->status, 500) << cases[i].method;
        EXPECT_EQ(a->body, cases[i].answer) << cases[i].method;
        EXPECT_EQ(a->header("Access-Control-Allow-Origin").value_or(""), "*");
        bool logged = false;
        // The whole log is searched, because the three failures may be logged in any order. The
        // messages differ from case to case, so one line can't serve two of them.
        for (const LogLine& l : parseLogLines(server.log()))
            logged = logged || (l.level == "error" && l.msg == cases[i].logged && l.has("error") &&
                                l.fields.at("error").find(kLocked) != std::string::npos);
        EXPECT_TRUE(logged) << cases[i].logged << "\n" << server.log();
    }
    // A failed change leaves no trace: neither the PUT nor the DELETE touched notes, and the POST
    // created nothing.
    EXPECT_EQ(readFile(data + "/notes.md"), "kept");
    struct stat st;
    EXPECT_NE(::stat((data + "/fresh.md").c_str(), &st), 0);

    // Once the lock is free, saves go through again.
    holder.release();
    // The length is written by hand: {"content":"new"} is 17 bytes, and it has to change along
    // with the body.
    auto put = request(server.port(), "PUT", "/api/files/notes",
                       "Content-Type: application/json\r\nContent-Length: 17\r\n", R"({"content":"new"})");
    ASSERT_TRUE(put);
    EXPECT_EQ(put->status, 200);
    EXPECT_EQ(readFile(data + "/notes.md"), "new");
}

TEST(OutsideLockTest, TheStartWaitsSaysSoAndFails) {
    TempDir dir;
    // Created here so that there is a directory to lock before the server first runs.
    ASSERT_EQ(::mkdir((dir / "data").c_str(), 0755), 0);
    OutsideHolder holder(dir / "data");
    ASSERT_TRUE(holder.holding());
    Process p(SCRIBRELD_BINARY, {"--port", std::to_string(freePort())}, dir.path());
    // The notice has to appear while the server is still waiting, not just in the output left
    // after it has ended.
    EXPECT_TRUE(p.waitForErr("Waiting for the data directory lock", kBound)) << p.err();
    Finished f = p.wait(kBound);
    EXPECT_EQ(f.exitStatus, 1) << f.err;
    std::vector<LogLine> lines = parseLogLines(f.err);
    ASSERT_FALSE(lines.empty());
    // The fatal line has to be the last one logged; anything written after it would fail these
    // checks.
    EXPECT_EQ(lines.back().level, "fatal");
    EXPECT_EQ(lines.back().msg, "Server failed to start");
    EXPECT_EQ(lines.back().fields["error"], kLocked) << f.err;
    bool warned = false;
    for (const LogLine& l : lines)
        warned = warned || (l.level == "warning" && l.msg == "Waiting for the data directory lock");
    EXPECT_TRUE(warned) << f.err;
    // A start that never got the lock must not announce itself as starting.
    EXPECT_EQ(f.err.find("Server starting"), std::string::npos) << f.err;
}

TEST(OutsideLockTest, TheStartGoesOnOnceTheLockIsFree) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "data").c_str(), 0755), 0);
    OutsideHolder holder(dir / "data");
    ASSERT_TRUE(holder.holding());
    const int port = freePort();
    Process p(SCRIBRELD_BINARY, {"--port", std::to_string(port)}, dir.path());
    ASSERT_TRUE(p.waitForErr("Waiting for the data directory lock", kBound)) << p.err();
    // Released only after the notice was seen, which proves that the server had met the lock and
    // was waiting for it.
    holder.release();
    ASSERT_TRUE(p.waitForErr("Server starting", kBound)) << p.err();
    std::optional<Answer> health;
    // The "Server starting" line doesn't prove that the port accepts connections yet, so a refused
    // one is tried again. 200 tries with 20 ms between them allow about four seconds.
    for (int i = 0; i < 200 && !health; ++i) {
        try {
            health = request(port, "GET", "/api/health");
        } catch (const std::runtime_error&) {
            // Not listening yet.
        }
        if (!health) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(health) << p.err();
    EXPECT_EQ(health->status, 200);
}

}  // namespace
}  // namespace scribrel::testing
