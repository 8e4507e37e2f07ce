// Compact JSON output with this system's string escapes. The writer puts the
// commas and colons itself; the caller only says what comes next. It does not
// check that the sequence of calls forms one well-nested value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace scribrel::json {

// Appends s to out as a quoted JSON string. Escaped: " and \ with a backslash;
// \b \t \n \f \r; every other byte below 0x20 as \u00xx (lower-case hex);
// < > & as \u003c \u003e \u0026; U+2028 and U+2029 as \u2028 and \u2029; each
// byte that is not part of a valid UTF-8 sequence as \ufffd (a truncated
// sequence of n bytes gives n of them). Everything else is copied unchanged.
void appendString(std::string& out, std::string_view s);

// The number of bytes appendString(out, s) appends.
std::uint64_t encodedSize(std::string_view s);

// A text escaped a stretch at a time, without its quotes, exactly as
// appendString escapes it in one pass: so that a large text can be sent while
// it is read, never held whole in its escaped form. Each call takes the bytes
// of text from its start up to the first character boundary at or after stop
// (stop <= text.size()) and returns how many it took; a character is judged
// with every byte it has in text, so text must reach kCharacterTail bytes
// past stop unless it ends where the whole text ends. The caller goes on
// with the bytes not taken at the start of the next stretch.
inline constexpr std::size_t kCharacterTail = 3;

// The room appendEscaped needs for a stretch of step bytes: at most 6 bytes
// a byte of text, 3 more bytes for a character that crosses stop, and 16
// bytes to write a last short run as a whole vector.
constexpr std::size_t kEncoderRoom(std::size_t step) {
    return 6 * (step + kCharacterTail) + 16;
}

// Appends the escapes of the stretch to out (grown first to have
// kEncoderRoom(stop) bytes of room, if it has not).
std::size_t appendEscaped(std::string& out, std::string_view text, std::size_t stop);

// Adds to bytes the number of bytes appendEscaped would append.
std::size_t countEscaped(std::string_view text, std::size_t stop, std::uint64_t& bytes);

class Writer {
public:
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // A member name; the member's value is the next call.
    void key(std::string_view name);
    void string(std::string_view value);
    void null();
    // An unsigned integer in decimal.
    void number(std::uint64_t value);

    const std::string& text() const { return out_; }
    // Appends the final line feed and hands over the text.
    std::string finish();

private:
    void beforeValue();

    std::string out_;
    bool needComma_ = false;
};

}  // namespace scribrel::json
