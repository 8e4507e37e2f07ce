#include "logging/logger.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "fs/write_all.h"
#include "logging/line_format.h"

namespace scribrel::logging {

namespace {

// The name a write failure reports for fd, as in "write /dev/stderr: bad file descriptor".
std::string fdName(int fd) {
    switch (fd) {
        case 0:
            return "/dev/stdin";
        case 1:
            return "/dev/stdout";
        case 2:
            return "/dev/stderr";
        default:
            return "/dev/fd/" + std::to_string(fd);
    }
}

}  // namespace

Field::Field(std::string_view key, std::int64_t value) : key_(key) {
    // Negate in unsigned arithmetic so that the most negative value survives.
    auto magnitude = static_cast<std::uint64_t>(value);
    setDigits(value < 0 ? ~magnitude + 1 : magnitude, value < 0);
}

Field::Field(std::string_view key, std::size_t value) : key_(key) {
    setDigits(value, false);
}

void Field::setDigits(std::uint64_t magnitude, bool negative) {
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) tmp[n++] = '-';
    for (int i = 0; i < n; ++i) digits_[i] = tmp[n - 1 - i];
    digitCount_ = static_cast<unsigned char>(n);
}

Logger::Logger(int fd, Form form) : fd_(fd), form_(form), level_(static_cast<int>(Level::kInfo)) {
    buffer_.reserve(512);
}

void Logger::configure() {
    std::lock_guard lock(mu_);
    terminal_ = -1;
}

void Logger::log(Level level, std::string_view message, Fields fields) {
    if (!enabled(level)) return;
    std::lock_guard lock(mu_);
    writeLocked(level, message, fields);
}

void Logger::fatal(std::string_view message, Fields fields) {
    // The lock stays held until the process ends, so the fatal line is the last one.
    mu_.lock();
    if (enabled(Level::kFatal)) writeLocked(Level::kFatal, message, fields);
    // Other threads may still be running: no static destructors or atexit handlers under them.
    std::_Exit(1);
}

void Logger::writeLocked(Level level, std::string_view message, Fields fields) {
    std::time_t now = std::time(nullptr);
    if (terminal_ < 0) {
        // The terminal test is on standard error itself, whatever fd_ is.
        termios attrs;
        if (form_ == Form::kDetect)
            terminal_ = ::tcgetattr(2, &attrs) == 0 ? 1 : 0;
        else
            terminal_ = form_ == Form::kTerminal ? 1 : 0;
    }
    buffer_.clear();
    detail::formatLine(buffer_, level, message, fields, now, terminal_ == 1);
    flushLocked();
    // A rare huge line should not pin its memory for the life of the process.
    if (buffer_.capacity() > (64u << 10)) {
        buffer_.clear();
        buffer_.shrink_to_fit();
        buffer_.reserve(512);
    }
}

void Logger::flushLocked() {
    int err = fs::writeAll(fd_, buffer_);
    if (err == 0) return;
    std::string report = "Failed to write to log, " + Error::sys("write", fdName(fd_), err).text() + "\n";
    // Nothing is left to tell if standard error fails too.
    (void)fs::writeAll(2, report);
}

}  // namespace scribrel::logging
