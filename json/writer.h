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

// Writes one quoted JSON string exactly as appendString would, a stretch at a
// time, so that a large text can be sent without being held a second time in
// its escaped form. The text must outlive the encoder.
// The room StringEncoder::next needs for a step: at most 6 bytes a byte of
// text, 3 more bytes for a character that crosses the step's end, the
// quotes, and 16 bytes to write a last short stretch as a whole vector.
constexpr std::size_t kEncoderRoom(std::size_t step) {
    return 6 * (step + 3) + 2 + 16;
}

class StringEncoder {
public:
    explicit StringEncoder(std::string_view text);
    // Appends the next bytes: the escapes of about step more bytes of the
    // text (a character is never split), with the opening quote first and
    // the closing quote last. False once the closing quote has been written,
    // by this call or an earlier one. It needs out to have room for
    // kEncoderRoom(step) more bytes, or it grows out first.
    bool next(std::string& out, std::size_t step);

private:
    const char* at_;
    const char* end_;
    bool opened_ = false;
    bool done_ = false;
};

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
