// Compact JSON output with this system's string escapes. The writer puts the
// commas and colons itself; the caller only says what comes next. It does not
// check that the sequence of calls forms one well-nested value.
#pragma once

#include <string>
#include <string_view>

namespace scribrel::json {

// Appends s to out as a quoted JSON string. Escaped: " and \ with a backslash;
// \b \t \n \f \r; every other byte below 0x20 as \u00xx (lower-case hex);
// < > & as \u003c \u003e \u0026; U+2028 and U+2029 as \u2028 and \u2029; each
// byte that is not part of a valid UTF-8 sequence as \ufffd (a truncated
// sequence of n bytes gives n of them). Everything else is copied unchanged.
void appendString(std::string& out, std::string_view s);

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

    const std::string& text() const { return out_; }
    // Appends the final line feed and hands over the text.
    std::string finish();

private:
    void beforeValue();

    std::string out_;
    bool needComma_ = false;
};

}  // namespace scribrel::json
