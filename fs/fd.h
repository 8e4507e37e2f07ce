// An owning file descriptor: closed when its owner goes, unless handed on.
#pragma once

#include <utility>

namespace scribrel::fs {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor on; the caller closes it.
    int release() { return std::exchange(fd_, -1); }
    // Closes now: 0, or the error number of close(2), which some file systems
    // use to report a failed write.
    int close();
    // Closes what is held, ignoring the outcome, and holds fd instead.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

}  // namespace scribrel::fs
