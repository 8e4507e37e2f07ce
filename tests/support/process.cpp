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
#include <thread>

namespace scribrel::testing {

Process::Process(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                 bool pty) {
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    int ptyMaster = -1, ptySlave = -1;
    if (pty) {
        if (openpty(&ptyMaster, &ptySlave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        fcntl(ptyMaster, F_SETFD, FD_CLOEXEC);
        errPipe[0] = ptyMaster;
        errPipe[1] = ptySlave;
    } else if (pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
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
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
}

Process::~Process() {
    if (!reaped_) kill();
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

void Process::pump(int timeoutMs) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    int n = poll(fds, 2, timeoutMs);
    if (n <= 0) return;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t r = read(fds[i].fd, buf, sizeof buf);
        if (r > 0) {
            (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(r));
        } else if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
            close(fds[i].fd);
            (i == 0 ? outFd_ : errFd_) = -1;
        }
    }
}

Finished Process::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reaped_) {
        if (outFd_ >= 0 || errFd_ >= 0)
            pump(20);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            rawStatus_ = status;
        } else if (std::chrono::steady_clock::now() > deadline) {
            return kill();
        }
    }
    // Drain what is left in the pipes.
    for (int i = 0; i < 50 && (outFd_ >= 0 || errFd_ >= 0); ++i) pump(20);
    Finished f;
    f.out = out_;
    f.err = err_;
    if (WIFEXITED(rawStatus_)) f.exitStatus = WEXITSTATUS(rawStatus_);
    if (WIFSIGNALED(rawStatus_)) f.signal = WTERMSIG(rawStatus_);
    return f;
}

bool Process::waitForErr(const std::string& needle, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (err_.find(needle) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (outFd_ < 0 && errFd_ < 0) return false;
        pump(20);
    }
    return true;
}

std::string Process::err() {
    pump(0);
    return err_;
}

std::string Process::out() {
    pump(0);
    return out_;
}

void Process::closeErr() {
    pump(0);
    if (errFd_ >= 0) close(errFd_);
    errFd_ = -1;
}

Finished Process::kill() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        rawStatus_ = status;
    }
    for (int i = 0; i < 5 && (outFd_ >= 0 || errFd_ >= 0); ++i) pump(10);
    Finished f;
    f.out = out_;
    f.err = err_;
    if (WIFEXITED(rawStatus_)) f.exitStatus = WEXITSTATUS(rawStatus_);
    if (WIFSIGNALED(rawStatus_)) f.signal = WTERMSIG(rawStatus_);
    return f;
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

ServerProcess::ServerProcess(std::vector<std::string> extraArgs) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freePort();
        std::vector<std::string> args = {"--port", std::to_string(port_)};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        process_ = std::make_unique<Process>(SCRIBRELD_BINARY, args, dir_.path());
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
            if (process_->err().find("Server failed to start") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    throw std::runtime_error("scribreld did not start: " + process_->err());
}

}  // namespace scribrel::testing
