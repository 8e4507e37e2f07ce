/*
 * Checks, inside one process, what a logger writes to the descriptor it is given. The tests pass
 * it a socket pair, a device, a pipe or a file, read the bytes back, put TS in place of the
 * timestamps and compare the text. The form is passed to the constructor, so results do not depend
 * on whether standard error is a terminal. Capturing standard error swaps descriptor 2 for the
 * whole process, so captured text is taken, which also restores the descriptor, before the
 * expectations run.
 */
#include "logging/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "logging/line_format.h"
#include "tests/support/temp_dir.h"

namespace scribrel::logging {
namespace {

// The length of the RFC 3339 timestamp at s[i], or 0 when none starts there.
std::size_t stampAt(const std::string& s, std::size_t i) {
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
    // The caller keeps i below s.size(), so the subtraction cannot wrap. The extra character
    // guarantees that s[j] exists when the zone is read below.
    if (s.size() - i < kShape.size() + 1) return 0;
    for (std::size_t k = 0; k < kShape.size(); ++k) {
        char c = s[i + k];
        if (kShape[k] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != kShape[k]) return 0;
    }
    std::size_t j = i + kShape.size();
    if (s[j] == 'Z') return kShape.size() + 1;
    // A numeric zone takes six characters, as in +02:00, giving 19 + 6 = 25 in total; the Z form
    // gives 20. Fractional seconds match neither and yield 0.
    if ((s[j] == '+' || s[j] == '-') && s.size() - j >= 6 &&
        std::isdigit(static_cast<unsigned char>(s[j + 1])) &&
        std::isdigit(static_cast<unsigned char>(s[j + 2])) && s[j + 3] == ':' &&
        std::isdigit(static_cast<unsigned char>(s[j + 4])) &&
        std::isdigit(static_cast<unsigned char>(s[j + 5])))
        return kShape.size() + 6;
    return 0;
}

// Replaces each RFC 3339 timestamp by TS, so lines of the real clock compare exactly.
std::string normalize(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        // A match is skipped whole, so its digits are not scanned again; otherwise one character
        // is copied and the scan moves on by one.
        if (std::size_t n = stampAt(s, i)) {
            out += "TS";
            i += n;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// The word after "level=" in a plain line.
std::string levelOf(const std::string& line) {
    // The 7 is the length of " level=", so at points to the first letter of the word, which runs
    // to the next space.
    std::size_t at = line.find(" level=") + 7;
    return line.substr(at, line.find(' ', at) - at);
}

// A socket pair whose every write arrives as one message, so a line written
// in two pieces shows as two messages.
class PacketSink {
public:
    PacketSink() {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_), 0);
        // Nothing is received until writes() is called, on the same thread that logs, so a test's
        // lines must fit in the queue. Larger buffers are requested to keep a write from blocking
        // with nobody reading.
        int size = 4 << 20;
        setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(fds_[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ~PacketSink() {
        close(fds_[0]);
        close(fds_[1]);
    }
    int fd() const { return fds_[0]; }
    // Every write received so far, one element each.
    std::vector<std::string> writes() {
        std::vector<std::string> out;
        std::string buf(1 << 20, '\0');
        for (;;) {
            // MSG_DONTWAIT turns an empty queue into an error that ends the loop instead of a
            // hang. Receiving removes the message, so a second call returns just what came in
            // between. A message longer than the 1 MiB buffer would be cut.
            ssize_t n = recv(fds_[1], buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < 0) break;
            out.push_back(normalize(buf.substr(0, static_cast<std::size_t>(n))));
        }
        return out;
    }

private:
    int fds_[2] = {-1, -1};
};

// Sends standard error into a pipe for the life of the object.
class StderrCapture {
public:
    StderrCapture() {
        EXPECT_EQ(pipe2(pipe_, O_CLOEXEC), 0);
        saved_ = dup(2);
        dup2(pipe_[1], 2);
    }
    ~StderrCapture() { take(); }
    std::string take() {
        // A negative saved_ marks a capture already taken, so the destructor can call take() again
        // without closing the descriptors twice.
        if (saved_ < 0) return text_;
        // Descriptor 2 and pipe_[1] both hold the write end open. Both have to go before the read
        // loop, or it would wait for an end of file that does not come. Nothing drains the pipe
        // earlier, so captured text has to fit in its capacity.
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        close(pipe_[1]);
        char buf[4096];
        ssize_t n;
        while ((n = read(pipe_[0], buf, sizeof buf)) > 0) text_.append(buf, static_cast<std::size_t>(n));
        close(pipe_[0]);
        return text_;
    }

private:
    int pipe_[2] = {-1, -1};
    int saved_ = -1;
    std::string text_;
};

// Fields are passed out of order and expected sorted by key: port, host, dataDir comes out as
// dataDir, host, port. An empty message leaves out msg= entirely, and even a line of over 300000
// bytes must arrive as one message.
TEST(LoggerTest, EachLineIsOneWrite) {
    PacketSink sink;
    Logger log(sink.fd(), Logger::Form::kPlain);
    log.configure();
    log.info("Starting server", {{"port", 8080}, {"host", "127.0.0.1"}, {"dataDir", "./data"}});
    log.error("Failed to read file",
              {{"name", "notes"}, {"error", Error("open data/notes.md: permission denied")}});
    std::string big(300000, 'x');
    log.warn("Big", {{"name", big}});
    log.info("");
    EXPECT_EQ(sink.writes(),
              (std::vector<std::string>{
                  "time=\"TS\" level=info msg=\"Starting server\" dataDir=./data host=127.0.0.1 "
                  "port=8080\n",
                  "time=\"TS\" level=error msg=\"Failed to read file\" "
                  "error=\"open data/notes.md: permission denied\" name=notes\n",
                  "time=\"TS\" level=warning msg=Big name=" + big + "\n",
                  "time=\"TS\" level=info\n",
              }));
}

// The message is padded to 44 columns: "Slow disk" has 9 characters, so 35 spaces follow.
// configure() is not called here, so a new logger must be usable without it.
TEST(LoggerTest, TerminalFormThroughTheLogger) {
    PacketSink sink;
    Logger log(sink.fd(), Logger::Form::kTerminal);
    log.warn("Slow disk", {{"name", "my notes"}, {"count", 3}});
    EXPECT_EQ(sink.writes(),
              (std::vector<std::string>{"\x1b[33mWARN\x1b[0m[TS] Slow disk" + std::string(35, ' ') + " " +
                                        " \x1b[33mcount\x1b[0m=3 \x1b[33mname\x1b[0m=\"my notes\"\n"}));
}

TEST(LoggerTest, LinesBelowTheMinimumLevelAreDropped) {
    const Level all[] = {Level::kPanic, Level::kFatal, Level::kError, Level::kWarning,
                         Level::kInfo,  Level::kDebug, Level::kTrace};
    struct {
        std::optional<Level> minimum;  // none: the level a new logger starts with
        std::string words;
    } cases[] = {
        {std::nullopt, "panic fatal error warning info "},
        {Level::kInfo, "panic fatal error warning info "},
        {Level::kTrace, "panic fatal error warning info debug trace "},
        {Level::kDebug, "panic fatal error warning info debug "},
        {Level::kWarning, "panic fatal error warning "},
        {Level::kPanic, "panic "},
    };
    for (const auto& c : cases) {
        PacketSink sink;
        Logger log(sink.fd(), Logger::Form::kPlain);
        if (c.minimum) log.setLevel(*c.minimum);
        std::string enabled;
        for (Level l : all) {
            if (log.enabled(l)) enabled += std::string(levelWord(l)) + " ";
            // log() writes at any level without ending the process; only fatal() exits.
            log.log(l, "x");
        }
        // These go through the named methods rather than log(), to check that they apply the same
        // filter.
        log.trace("x");
        log.debug("x");
        std::string written;
        for (const auto& w : sink.writes()) written += levelOf(w) + " ";
        // The two extra calls add their words when their levels are on.
        std::string expected = c.words;
        // Trace comes before debug because the calls above ran in that order. With minimum kDebug,
        // trace("x") is dropped and one more "debug " is expected; with kTrace both words are
        // added.
        if (c.words.find("trace") != std::string::npos) expected += "trace ";
        if (c.words.find("debug") != std::string::npos) expected += "debug ";
        EXPECT_EQ(written, expected);
        EXPECT_EQ(enabled, c.words);
        EXPECT_EQ(log.level(), c.minimum.value_or(Level::kInfo));
    }
}

TEST(LoggerTest, WriteFailureIsReportedOnStandardError) {
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    // Keeps the number of a descriptor that is no longer open for writing. The capture's pipe is
    // opened later and its read end may take the same number; writing to a read end fails with
    // EBADF too, so the expected text holds either way.
    int closed = open("/dev/null", O_WRONLY | O_CLOEXEC);
    close(closed);
    std::string text;
    {
        StderrCapture capture;
        Logger toFull(full, Logger::Form::kPlain);
        toFull.info("Lost");
        // A second line shows that one failure neither silences the logger nor suppresses later
        // reports.
        toFull.info("Lost again");
        Logger toClosed(closed, Logger::Form::kPlain);
        toClosed.error("Lost", {{"name", "x"}});
        text = capture.take();
    }
    close(full);
    const std::string fullName = "/dev/fd/" + std::to_string(full),
                      closedName = "/dev/fd/" + std::to_string(closed);
    EXPECT_EQ(text, "Failed to write to log, write " + fullName +
                        ": no space left on device\n"
                        "Failed to write to log, write " +
                        fullName +
                        ": no space left on device\n"
                        "Failed to write to log, write " +
                        closedName + ": bad file descriptor\n");
}

TEST(LoggerTest, LongLineToNonBlockingPipeArrivesWhole) {
    // A non-blocking pipe takes a long line in pieces with EAGAIN between them.
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    // The flag is set on the write end alone; the reader keeps blocking reads and so ends at end
    // of file, not on an empty pipe.
    fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK);
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        // Reads add at most 4096 bytes, so none can jump over the 4096-byte window after a
        // multiple of 64 KiB. The reader therefore pauses at least once per 64 KiB, 16 times or
        // more for this line.
        while ((n = read(p[0], buf, sizeof buf)) > 0) {
            got.append(buf, static_cast<std::size_t>(n));
            // Drain slowly so that the writer meets a full pipe.
            if (got.size() % (64 << 10) < sizeof buf)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::string big(1 << 20, 'y');
    std::string errors;
    {
        // A full pipe must be waited out, not reported as a failed write, so the captured text has
        // to stay empty.
        StderrCapture capture;
        Logger log(p[1], Logger::Form::kPlain);
        log.info("Big", {{"name", big}});
        errors = capture.take();
    }
    // The reader stops at end of file, which needs the write end closed; joining first would hang.
    close(p[1]);
    reader.join();
    close(p[0]);
    EXPECT_EQ(errors, "");
    EXPECT_EQ(normalize(got), "time=\"TS\" level=info msg=Big name=" + big + "\n");
}

TEST(LoggerConcurrencyTest, LinesOfManyThreadsNeverInterleave) {
    testing::TempDir dir;
    const std::string path = dir / "log";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    constexpr int kThreads = 8, kLines = 200;
    {
        Logger log(fd, Logger::Form::kPlain);
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Long values make a torn or interleaved line near certain without the lock.
                std::string payload(static_cast<std::size_t>(3000 + t), static_cast<char>('a' + t));
                for (int i = 0; i < kLines; ++i)
                    log.info("Line", {{"seq", i}, {"payload", payload}, {"thread", t}});
            });
        }
        // Level changes, configuration and dropped lines run alongside.
        std::thread churn([&] {
            // Odd rounds enable debug and write their line, even rounds drop it. Info lines pass
            // at both levels, so the workers' lines must survive every level change.
            for (int i = 0; !stop.load(); ++i) {
                log.setLevel(i % 2 ? Level::kDebug : Level::kInfo);
                log.debug("Maybe", {{"seq", i}});
                if (i % 50 == 0) log.configure();
            }
        });
        // The workers are joined before stop is set, so the churn lasts as long as they log.
        for (auto& th : threads) th.join();
        stop = true;
        churn.join();
    }
    close(fd);

    std::string text = normalize(testing::readFile(path));
    ASSERT_TRUE(text.ends_with('\n'));
    const std::string infoHead = "time=\"TS\" level=info msg=Line payload=",
                      debugHead = "time=\"TS\" level=debug msg=Maybe seq=";
    std::map<int, int> nextSeq;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // A debug line must be its head and digits alone. One with foreign text mixed in falls
        // through to the info check and fails there.
        if (line.starts_with(debugHead) &&
            line.find_first_not_of("0123456789", debugHead.size()) == std::string::npos)
            continue;
        ASSERT_TRUE(line.starts_with(infoHead)) << line.substr(0, 200);
        // The rest reads: payload, " seq=", digits, " thread=", digits.
        std::size_t seqAt = line.find(" seq=", infoHead.size()), threadAt = line.find(" thread=", seqAt);
        // If " seq=" is missing, seqAt is npos and the second search yields npos as well, so this
        // check covers both.
        ASSERT_NE(threadAt, std::string::npos) << line.substr(0, 200);
        int t = std::stoi(line.substr(threadAt + 8));
        ASSERT_TRUE(t >= 0 && t < kThreads);
        ASSERT_EQ(line.substr(infoHead.size(), seqAt - infoHead.size()),
                  std::string(static_cast<std::size_t>(3000 + t), static_cast<char>('a' + t)));
        // std::stoi stops at the first non-digit; comparing the full text also rejects anything
        // trailing the number.
        ASSERT_EQ(line.substr(threadAt + 8), std::to_string(t));
        // Each thread's lines arrive whole and in its own order.
        ASSERT_EQ(line.substr(seqAt + 5, threadAt - seqAt - 5), std::to_string(nextSeq[t]++));
    }
    // The order check alone would miss lines lost at the end of a thread's run; the final count
    // catches them.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(nextSeq[t], kLines) << "thread " << t;
}

}  // namespace
}  // namespace scribrel::logging
