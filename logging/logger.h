// The one leveled, structured logger of the process. Every line is formatted
// and written in one piece under the logger's lock, so lines of concurrent
// tasks never interleave. Lines below the minimum level are dropped before
// anything is formatted.
//
//   log.info("File saved", {{"name", name}});
//   log.error("Failed to read file", {{"error", cause}, {"name", name}});
//
// Line forms: a plain one of key=value items, and a coloured one when
// standard error (file descriptor 2) is a terminal; see line_format.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "error/error.h"

namespace scribrel::logging {

// Most severe first; a line is written when its level <= the minimum level.
enum class Level : int { kPanic = 0, kFatal, kError, kWarning, kInfo, kDebug, kTrace };

// The word written for a level: panic, fatal, error, warning, info, debug, trace.
std::string_view levelWord(Level level);

// One named value of a line. Strings are viewed, not copied: a Field lives
// only for the call it is passed to. Integers are written in decimal and
// errors as their text.
class Field {
public:
    Field(std::string_view key, std::string_view value) : key_(key), value_(value) {}
    Field(std::string_view key, const std::string& value) : key_(key), value_(value) {}
    Field(std::string_view key, const char* value) : key_(key), value_(value ? value : "") {}
    Field(std::string_view key, std::int64_t value);
    Field(std::string_view key, int value) : Field(key, static_cast<std::int64_t>(value)) {}
    Field(std::string_view key, unsigned value) : Field(key, static_cast<std::size_t>(value)) {}
    Field(std::string_view key, std::size_t value);
    Field(std::string_view key, const Error& error) : key_(key), value_(error.text()) {}

    std::string_view key() const { return key_; }
    // Integers live in the field itself, so a copied field still shows its own digits.
    std::string_view value() const { return digitCount_ ? std::string_view(digits_, digitCount_) : value_; }

private:
    void setDigits(std::uint64_t magnitude, bool negative);

    std::string_view key_;
    std::string_view value_;
    char digits_[24] = {};
    unsigned char digitCount_ = 0;
};

using Fields = std::initializer_list<Field>;

class Logger {
public:
    // How the line form is chosen. Detect is the only choice of the program
    // itself; the forced forms exist for tests.
    enum class Form { kDetect, kPlain, kTerminal };

    // Writes to fd (standard error by default). Until configure() runs the
    // logger uses the same text form; the minimum level starts at info.
    explicit Logger(int fd = 2) : Logger(fd, Form::kDetect) {}
    Logger(int fd, Form form);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // The program's configuration of the logger (under the lock): the line
    // form is chosen afresh, by a terminal test made when the next line is
    // written.
    void configure();

    void setLevel(Level level) { level_.store(static_cast<int>(level), std::memory_order_relaxed); }
    Level level() const { return static_cast<Level>(level_.load(std::memory_order_relaxed)); }
    bool enabled(Level level) const {
        return static_cast<int>(level) <= level_.load(std::memory_order_relaxed);
    }

    // Writes one line at level. It never ends the process, whatever the
    // level; only fatal() does.
    void log(Level level, std::string_view message, Fields fields = {});

    void trace(std::string_view m, Fields f = {}) { log(Level::kTrace, m, f); }
    void debug(std::string_view m, Fields f = {}) { log(Level::kDebug, m, f); }
    void info(std::string_view m, Fields f = {}) { log(Level::kInfo, m, f); }
    void warn(std::string_view m, Fields f = {}) { log(Level::kWarning, m, f); }
    void error(std::string_view m, Fields f = {}) { log(Level::kError, m, f); }
    // Writes the line, then ends the process with exit status 1 (also when
    // the fatal level is filtered out and no line is written).
    [[noreturn]] void fatal(std::string_view m, Fields f = {});

private:
    // Formats and writes one line; mu_ must be held.
    void writeLocked(Level level, std::string_view message, Fields fields);
    // Writes buffer_ whole to fd_, reporting a failure on standard error.
    void flushLocked();

    int fd_;
    Form form_;
    std::atomic<int> level_;
    std::mutex mu_;
    // Decided once per formatter, when its first line is formatted: -1 undecided, 0 plain, 1 terminal.
    int terminal_ = -1;
    // The line being built; reused so that a line costs no allocation once warm.
    std::string buffer_;
};

}  // namespace scribrel::logging
