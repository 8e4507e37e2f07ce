// Runs the built scribreld (or any program) as a child process, the way a
// user would from a shell: its own working directory, standard output and
// standard error captured.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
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
    // pseudo-terminal (so the program sees a terminal on fd 2).
    Process(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
            bool pty = false);
    ~Process();  // kills the child if it still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // Waits until the process exits (killing it after the timeout).
    Finished wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until standard error holds needle; false after the timeout or
    // when the process ended first.
    bool waitForErr(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // What standard error held so far.
    std::string err();
    std::string out();
    // Closes our end of the standard error pipe: the process's next write to
    // it fails with a broken pipe.
    void closeErr();
    // Kills the process (SIGKILL) and reaps it.
    Finished kill();

private:
    void pump(int timeoutMs);
    pid_t pid_ = -1;
    int outFd_ = -1, errFd_ = -1;
    std::string out_, err_;
    bool reaped_ = false;
    int rawStatus_ = 0;
};

// Runs the program to its end and returns what it did.
Finished run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
             std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A TCP port on 127.0.0.1 that was free a moment ago.
int freePort();

}  // namespace scribrel::testing
