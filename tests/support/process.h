// Runs the built scribreld (or any program) as a child process, the way a
// user would from a shell: its own working directory, standard output and
// standard error captured. A thread reads both all along, so a child that
// writes more than a pipe holds never blocks on it, whenever the test looks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scribrel::testing {

struct Finished {
    int exitStatus = -1;  // the exit status, or -1 when killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

class Process {
public:
    // Starts program with args in cwd. With pty set, standard error is a
    // pseudo-terminal (so the program sees a terminal on fd 2). env holds
    // "NAME=value" settings added to the inherited environment.
    Process(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
            bool pty = false, const std::vector<std::string>& env = {});
    ~Process();  // kills the child if it still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // Waits until the process exits (killing it after the timeout).
    Finished wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until standard error holds needle; false after the timeout or
    // when the process ended first.
    bool waitForErr(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // What standard error held so far: everything written before the call.
    std::string err();
    std::string out();
    // Closes our end of the standard error pipe: the process's next write to
    // it fails with a broken pipe.
    void closeErr();
    // Kills the process (SIGKILL) and reaps it.
    Finished kill();

private:
    void readLoop();
    // Has the reader take in all the pipes hold now, and waits until it did.
    void sync();
    // After the child ended: waits up to limit for the end of both streams.
    void awaitEnd(std::chrono::milliseconds limit);
    Finished finished();

    pid_t pid_ = -1;
    bool reaped_ = false;
    int rawStatus_ = 0;
    // The reader's own: the read ends of the child's streams.
    int outFd_ = -1, errFd_ = -1;
    int wakeRead_ = -1, wakeWrite_ = -1;  // wakes the reader from its poll

    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    std::string out_, err_;
    bool outOpen_ = true, errOpen_ = true;
    bool closeErrWanted_ = false, stop_ = false;
    std::uint64_t asked_ = 0, served_ = 0;  // sync rounds

    std::thread reader_;
};

// Runs the program to its end and returns what it did.
Finished run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
             std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A TCP port on 127.0.0.1 that was free a moment ago.
int freePort();

}  // namespace scribrel::testing
