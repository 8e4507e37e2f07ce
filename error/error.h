// Error values: a text that callers compare and, where the failure came from
// somewhere deeper, the cause it wraps. Every fallible operation of the system
// returns one of these (inside a Result) instead of throwing.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace scribrel {

class Error {
public:
    Error() = default;
    explicit Error(std::string text) : text_(std::move(text)) {}

    // "prefix: cause" keeping the cause attached, as in
    // wrap("failed to read file", cause) -> "failed to read file: open data/x.md: ...".
    static Error wrap(std::string_view prefix, Error cause);

    // A failed system call: "op path: description", the description being the
    // system's text for errnum with its first letter in lower case.
    static Error sys(std::string_view op, std::string_view path, int errnum);

    // The system's description of errnum with its first letter lower-cased
    // ("no such file or directory").
    static std::string describe(int errnum);

    const std::string& text() const { return text_; }
    // The wrapped error, or nullptr for an error without cause.
    const Error* cause() const { return cause_.get(); }
    // The error number of a system-call failure (0 otherwise); for a wrapped
    // error, that of its innermost cause.
    int errnum() const;

private:
    std::string text_;
    std::shared_ptr<const Error> cause_;
    int errnum_ = 0;
};

}  // namespace scribrel
