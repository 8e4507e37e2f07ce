/*
 * Builds error texts and keeps wrapped causes in a shared chain that errnum follows to its end.
 */
#include "error/error.h"

#include <cctype>
#include <cstring>

namespace scribrel {

Error Error::wrap(std::string_view prefix, Error cause) {
    // The text is copied out before the next line moves cause away.
    Error e(std::string(prefix) + ": " + cause.text_);
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
}

std::string Error::describe(int errnum) {
    std::string d = std::strerror(errnum);
    // The cast matters: tolower is undefined for negative char values other than EOF.
    if (!d.empty()) d[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(d[0])));
    return d;
}

Error Error::sys(std::string_view op, std::string_view path, int errnum) {
    std::string text;
    text.reserve(op.size() + path.size() + 32);
    text.append(op).append(" ").append(path).append(": ").append(describe(errnum));
    Error e(std::move(text));
    e.errnum_ = errnum;
    return e;
}

int Error::errnum() const {
    const Error* e = this;
    while (e->cause_) e = e->cause_.get();
    return e->errnum_;
}

}  // namespace scribrel
