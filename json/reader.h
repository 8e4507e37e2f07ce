// Incremental decoder of one JSON value into a record of named string fields.
//
// Bytes are pushed in chunks of any size; the decoder keeps its place between
// them, so a value may be split anywhere. Rules:
//  - leading whitespace is skipped and the first value decoded; whatever
//    follows it is never looked at (feed returns Done as soon as it is whole);
//  - that value must be an object or null (null leaves every field empty);
//  - a member name matches a field exactly, or else with ASCII letter case
//    folded (plus the two non-ASCII characters that fold to ASCII letters,
//    U+212A KELVIN SIGN and U+017F LONG S); the last matching member wins;
//  - a matching member's value must be a string or null (null leaves the
//    field as it was);
//  - escapes are decoded, surrogate pairs included; a lone surrogate escape
//    and each byte that is not part of valid UTF-8 become U+FFFD;
//  - other members are validated as JSON but not stored;
//  - depth counts the open objects and arrays, the top-level object being
//    level 1; a value that opens level 10001 is rejected.
// The decoder does not recurse, whatever the depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scribrel::json {

class ObjectReader {
public:
    static constexpr std::size_t kMaxDepth = 10000;

    enum class State { kNeedMore, kDone, kFailed };

    explicit ObjectReader(std::vector<std::string> fieldNames);

    // Decodes the next chunk. Once Done or Failed, further chunks are ignored.
    State feed(std::string_view chunk);
    // Marks the end of input: a value still open fails.
    State finish();
    State state() const;

    // The decoded value of the i-th field name given to the constructor.
    const std::string& field(std::size_t i) const { return fields_[i]; }
    std::string& field(std::size_t i) { return fields_[i]; }

    // Why decoding failed, for the log; empty unless Failed.
    const std::string& error() const { return error_; }

private:
    enum class Mode : std::uint8_t {
        kStart,        // before the top-level value
        kObjectFirst,  // after '{': a member name or '}'
        kObjectKey,    // after ',' in an object: a member name
        kColon,        // after a member name
        kValue,        // after ':', or after ',' in an array
        kArrayFirst,   // after '[': a value or ']'
        kAfterValue,   // after a member value or element: ',' or the closing bracket
        kString,
        kEscape,          // after '\'
        kHex,             // inside the four digits of \u
        kAfterHigh,       // after a high surrogate escape: hoping for '\u' of a low one
        kAfterHighSlash,  // after a high surrogate escape and '\'
        kUtf8,            // inside a multi-byte character split across chunks
        kLiteral,
        kNumMinus,
        kNumZero,
        kNumInt,
        kNumDot,
        kNumFrac,
        kNumExpMark,
        kNumExpSign,
        kNumExp,
        kDone,
        kFailed,
    };

    const char* run(const char* p, const char* end);
    const char* scanString(const char* p, const char* end);
    const char* beginValue(const char* p);
    void beginKey();
    void endString();
    void endValue();
    bool push(char kind);
    void emit(const char* p, std::size_t n);
    void emitCodePoint(std::uint32_t cp);
    int matchField() const;
    void fail(std::string text);
    void failAt(unsigned char c, const char* context);

    std::vector<std::string> names_;
    std::vector<std::string> fields_;
    std::size_t maxKeyBytes_ = 0;

    Mode mode_ = Mode::kStart;
    std::string error_;
    std::vector<char> stack_;  // '{' or '[' per open container

    // The string being read: where its text goes (nullptr: nowhere).
    std::string* out_ = nullptr;
    bool inKey_ = false;
    std::string key_;  // top-level member name, cut at maxKeyBytes_
    bool keyTooLong_ = false;
    int member_ = -1;  // field of the top-level member whose value comes next

    std::uint32_t hex_ = 0;
    int hexDigits_ = 0;
    std::uint32_t high_ = 0;  // pending high surrogate, 0 if none
    unsigned char pending_[4] = {};
    std::size_t pendingLen_ = 0;
    const char* literal_ = nullptr;  // rest of the literal being matched
    const char* literalName_ = nullptr;
};

}  // namespace scribrel::json
