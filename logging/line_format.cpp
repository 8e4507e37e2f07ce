/*
 * Builds one log line as bytes appended to the caller's string, either as key=value items or as a
 * coloured terminal line. formatLine puts the fields in order, takes the word, tag and colour from
 * styleOf, and leaves the time to appendTimestamp and the quoting of values to appendValue.
 * Nothing here writes to a descriptor or keeps state between calls; the one shared object is a
 * constant table made at compile time.
 */
#include "logging/line_format.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "text/quote.h"

namespace scribrel::logging::detail {

namespace {

constexpr std::array<bool, 256> makeBareTable() {
    std::array<bool, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = true;
    for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = true;
    for (char c : std::string_view("-._/@^+")) t[static_cast<unsigned char>(c)] = true;
    return t;
}
constexpr std::array<bool, 256> kBare = makeBareTable();

// An empty string passes, so it is written as nothing at all. Bytes from 0x80 up are false in the
// table, so non-ASCII text gets quotes; the cast keeps such bytes from becoming negative indexes
// where char is signed.
bool isBare(std::string_view s) {
    for (char c : s)
        if (!kBare[static_cast<unsigned char>(c)]) return false;
    return true;
}

// The views point at string literals, so they outlive the struct; levelWord relies on this.
struct LevelStyle {
    std::string_view word;
    std::string_view tag;     // upper case, at most four letters
    std::string_view colour;  // the SGR colour number
};

LevelStyle styleOf(Level level) {
    switch (level) {
        case Level::kPanic:
            return {"panic", "PANI", "31"};
        case Level::kFatal:
            return {"fatal", "FATA", "31"};
        case Level::kError:
            return {"error", "ERRO", "31"};
        case Level::kWarning:
            return {"warning", "WARN", "33"};
        case Level::kInfo:
            return {"info", "INFO", "36"};
        case Level::kDebug:
            return {"debug", "DEBU", "37"};
        case Level::kTrace:
            return {"trace", "TRAC", "37"};
    }
    // Reached only by a value outside the enumerators, such as one cast from an int.
    return {"unknown", "UNKN", "37"};
}

// v must be 0 to 99: 7 gives 07, while 100 would give a colon and a 0.
void appendTwo(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

}  // namespace

void appendValue(std::string& out, std::string_view value) {
    if (isBare(value))
        out.append(value);
    else
        text::appendQuoted(out, value);
}

void appendTimestamp(std::string& out, std::time_t t) {
    std::tm tm{};
    // If the conversion fails, the zeroed fields print as 1900-01-00T00:00:00Z.
    if (!localtime_r(&t, &tm)) tm = std::tm{};
    char date[32];
    int n = std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    out.append(date, static_cast<std::size_t>(std::max(n, 0)));
    // Offsets with leftover seconds (old local mean times) keep whole minutes.
    long minutes = tm.tm_gmtoff / 60;
    // Division truncates towards zero, so an offset of less than a minute in either direction also
    // counts as Z.
    if (minutes == 0) {
        out += 'Z';
        return;
    }
    // The sign is written before it is dropped, since appendTwo needs non-negative digits: -12600
    // seconds is -210 minutes, written as -03:30.
    out += minutes < 0 ? '-' : '+';
    if (minutes < 0) minutes = -minutes;
    appendTwo(out, static_cast<int>(minutes / 60 % 100));
    out += ':';
    appendTwo(out, static_cast<int>(minutes % 60));
}

void formatLine(std::string& out, Level level, std::string_view message, Fields fields, std::time_t when,
                bool terminal) {
    // Sort pointers, not fields; lines rarely carry more than a handful.
    constexpr std::size_t kInline = 16;
    const Field* inlineOrder[kInline];
    std::unique_ptr<const Field*[]> heapOrder;
    const Field** order = inlineOrder;
    if (fields.size() > kInline) {
        heapOrder = std::make_unique<const Field*[]>(fields.size());
        order = heapOrder.get();
    }
    std::size_t count = 0;
    for (const Field& f : fields) order[count++] = &f;
    // The sort is stable, so fields with equal keys are all written, in the order the caller gave
    // them.
    std::stable_sort(order, order + count,
                     [](const Field* a, const Field* b) { return a->key() < b->key(); });

    LevelStyle style = styleOf(level);
    if (terminal) {
        out += "\x1b[";
        out += style.colour;
        out += 'm';
        out += style.tag;
        out += "\x1b[0m[";
        appendTimestamp(out, when);
        out += "] ";
        // The line feed is added at the end, so one already in the message would split the line;
        // only one is removed.
        if (message.ends_with('\n')) message.remove_suffix(1);
        out += message;
        std::size_t width = text::charCount(message);
        // The test also keeps the unsigned subtraction from wrapping. "Starting server" has 15
        // characters and gets 29 spaces; a message of 44 or more gets none.
        if (width < 44) out.append(44 - width, ' ');
        out += ' ';
        for (std::size_t i = 0; i < count; ++i) {
            out += " \x1b[";
            out += style.colour;
            out += 'm';
            out += order[i]->key();
            out += "\x1b[0m=";
            appendValue(out, order[i]->value());
        }
    } else {
        // A timestamp always holds colons, so it is always quoted, and never needs an escape.
        out += "time=\"";
        appendTimestamp(out, when);
        out += "\" level=";
        appendValue(out, style.word);
        if (!message.empty()) {
            out += " msg=";
            appendValue(out, message);
        }
        for (std::size_t i = 0; i < count; ++i) {
            out += ' ';
            out += order[i]->key();
            out += '=';
            appendValue(out, order[i]->value());
        }
    }
    out += '\n';
}

}  // namespace scribrel::logging::detail

namespace scribrel::logging {

std::string_view levelWord(Level level) {
    return detail::styleOf(level).word;
}

}  // namespace scribrel::logging
