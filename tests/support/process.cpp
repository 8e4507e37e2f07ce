/*
 * Runs programs as child processes for tests and collects their output. A reader thread moves
 * bytes from the child's two output streams into strings guarded by mutex_, while callers wait on
 * changed_ or force a fresh pass with sync(). The reader owns the read ends while it runs, so
 * other threads ask for changes through flags and a byte in the wake pipe. The child's exit is
 * tracked apart from its output, by waitpid and reaped_. ServerProcess builds on this to start a
 * server and returns once its port accepts connections.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace scribrel::testing {

Process::Process(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                 bool pty, const std::vector<std::string>& env) {
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps these descriptors out of the new program; the copies that dup2 puts on 1
    // and 2 do not inherit the flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int ptyMaster = -1, ptySlave = -1;
    if (pty) {
        if (openpty(&ptyMaster, &ptySlave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        fcntl(ptyMaster, F_SETFD, FD_CLOEXEC);
        // The terminal pair takes the place of the stderr pipe, so the code below can treat both
        // alike.
        errPipe[0] = ptyMaster;
        errPipe[1] = ptySlave;
    } else if (pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Made before the fork: the child of a threaded process may not allocate.
    std::vector<char*> envp;
    for (const std::string& setting : env) envp.push_back(const_cast<char*>(setting.c_str()));
    for (char** e = environ; *e; ++e) {
        std::string_view inherited(*e);
        bool replaced = false;
        // The equals sign is part of the comparison, so a setting PATH=/x replaces the inherited
        // PATH=/bin but leaves PATHS=/bin alone.
        for (const std::string& setting : env)
            replaced = replaced || inherited.substr(0, inherited.find('=') + 1) ==
                                       std::string_view(setting).substr(0, setting.find('=') + 1);
        if (!replaced) envp.push_back(*e);
    }
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        // As from a user's shell, whatever this test process inherited.
        signal(SIGPIPE, SIG_DFL);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // If the parent kept its copies of the write ends, the reader would never see the end of the
    // output.
    close(outPipe[1]);
    close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    // drain() reads until EAGAIN, so on a blocking descriptor the reader would get stuck inside
    // read().
    fcntl(outFd_, F_SETFL, fcntl(outFd_, F_GETFL) | O_NONBLOCK);
    fcntl(errFd_, F_SETFL, fcntl(errFd_, F_GETFL) | O_NONBLOCK);
    reader_ = std::thread([this] { readLoop(); });
}

// The reader polls without a timeout and needs the wake byte to notice stop_. The descriptors are
// closed after the join, when the reader can no longer be using them.
Process::~Process() {
    if (!reaped_) kill();
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    (void)!write(wakeWrite_, "x", 1);
    reader_.join();
    for (int fd : {outFd_, errFd_, wakeRead_, wakeWrite_})
        if (fd >= 0) close(fd);
}

namespace {

// Reads what fd holds now into to; closes fd (and sets it to -1) at its end.
void drain(int& fd, std::string& to, bool& isOpen, std::mutex& mutex) {
    char buf[65536];
    while (fd >= 0) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r > 0) {
            std::lock_guard lock(mutex);
            to.append(buf, static_cast<size_t>(r));
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else if (r < 0 && errno == EAGAIN) {
            return;
        } else {
            // The end, or EIO from a pseudo-terminal whose other side closed.
            close(fd);
            fd = -1;
            std::lock_guard lock(mutex);
            isOpen = false;
        }
    }
}

}  // namespace

void Process::readLoop() {
    for (;;) {
        // poll ignores entries with a negative descriptor, so a stream that was closed and set to
        // -1 drops out by itself.
        pollfd fds[3] = {{wakeRead_, POLLIN, 0}, {outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR) return;
        char buf[64];
        // The wake pipe is emptied before the requests are looked at: one that arrives later
        // leaves a new byte, which makes the next poll return at once.
        while (read(wakeRead_, buf, sizeof buf) > 0) {
        }
        std::uint64_t round;
        bool stop, closeErr;
        {
            std::lock_guard lock(mutex_);
            // Taken before draining, so that served_ at 5 means the output was read after the
            // fifth request was made.
            round = asked_;
            stop = stop_;
            closeErr = closeErrWanted_;
        }
        drain(outFd_, out_, outOpen_, mutex_);
        drain(errFd_, err_, errOpen_, mutex_);
        if (closeErr && errFd_ >= 0) {
            close(errFd_);
            errFd_ = -1;
        }
        {
            std::lock_guard lock(mutex_);
            served_ = round;
            if (errFd_ < 0) errOpen_ = false;
        }
        changed_.notify_all();
        if (stop) return;
    }
}

void Process::sync() {
    std::unique_lock lock(mutex_);
    // Each call gets its own number, and one pass may answer several: a pass that saw asked_ at 3
    // releases the callers holding 1, 2 and 3.
    const std::uint64_t round = ++asked_;
    (void)!write(wakeWrite_, "x", 1);
    // Bounded, so that a reader stuck on a child that never stops writing
    // fails the test rather than hangs it.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return served_ >= round; });
}

void Process::awaitEnd(std::chrono::milliseconds limit) {
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return !outOpen_ && !errOpen_; });
    }
    // A child of the child may still hold the pipes open: take what is there.
    sync();
}

Finished Process::finished() {
    Finished f;
    {
        std::lock_guard lock(mutex_);
        f.out = out_;
        f.err = err_;
    }
    // This decodes the status stored when the child was reaped, so wait() and kill() come here
    // only after that.
    if (WIFEXITED(rawStatus_)) f.exitStatus = WEXITSTATUS(rawStatus_);
    if (WIFSIGNALED(rawStatus_)) f.signal = WTERMSIG(rawStatus_);
    return f;
}

Finished Process::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reaped_) {
        int status;
        // WNOHANG leaves the deadline to this loop; a blocking wait could not give up on a child
        // that hangs.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            rawStatus_ = status;
        } else if (std::chrono::steady_clock::now() > deadline) {
            return kill();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    awaitEnd(std::chrono::seconds(1));
    return finished();
}

bool Process::waitForErr(const std::string& needle, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The wait also ends when both streams are closed, since the needle can then no longer arrive;
    // the second search tells the two cases apart.
    return changed_.wait_for(lock, timeout, [&] {
        return err_.find(needle) != std::string::npos || (!outOpen_ && !errOpen_);
    }) && err_.find(needle) != std::string::npos;
}

std::string Process::err() {
    sync();
    std::lock_guard lock(mutex_);
    return err_;
}

std::string Process::out() {
    sync();
    std::lock_guard lock(mutex_);
    return out_;
}

void Process::closeErr() {
    {
        std::lock_guard lock(mutex_);
        // The reader may be polling or reading errFd_ at this moment, so it is asked to close it,
        // and sync() waits for the pass that does.
        closeErrWanted_ = true;
    }
    sync();
}

Finished Process::kill() {
    if (!reaped_) {
        int status = 0;
        bool gone = false;
#ifdef SCRIBREL_COVERAGE
        // A coverage build writes its counters on SIGTERM; a second's grace.
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100 && !gone; ++i) {
            gone = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!gone) usleep(10'000);
        }
#endif
        if (!gone) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        // After reaping, the system may give the pid to another process, so it must not be
        // signalled again.
        reaped_ = true;
        rawStatus_ = status;
    }
    awaitEnd(std::chrono::milliseconds(50));
    return finished();
}

Finished run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
             std::chrono::milliseconds timeout) {
    Process p(program, args, cwd);
    return p.wait(timeout);
}

int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reports. Closing the
    // socket gives the port up again, so it is not reserved for the caller.
    addr.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace scribrel::testing

#include "tests/support/server_process.h"

namespace scribrel::testing {

ServerProcess::ServerProcess(std::vector<std::string> extraArgs)
    : ServerProcess(std::move(extraArgs), {}, "") {}

ServerProcess::ServerProcess(std::vector<std::string> extraArgs, std::vector<std::string> env,
                             std::string cwd) {
    if (cwd.empty()) cwd = dir_.path();
    // Another process can take the port between freePort() and the server's own bind, so each
    // attempt picks a new one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freePort();
        std::vector<std::string> args = {"--port", std::to_string(port_)};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        process_ = std::make_unique<Process>(SCRIBRELD_BINARY, args, cwd, false, env);
        // Without the startup message no further port is tried, and the throw below reports what
        // the server wrote to stderr.
        if (!process_->waitForErr("Server starting")) break;
        // Wait until the socket accepts (or the process died binding it).
        for (int i = 0; i < 400; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(port_));
            bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            close(fd);
            if (ok) return;
            // A server that reports its failure ends the polling early, and the next attempt
            // replaces the process.
            if (process_->err().find("Server failed to start") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    throw std::runtime_error("scribreld did not start: " + process_->err());
}

}  // namespace scribrel::testing
