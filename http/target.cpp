#include "http/target.h"

#include "text/ascii.h"

namespace scribrel::http {

namespace {

bool isSchemeChar(char c, bool first) {
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// s set to v; appended when s is empty (as it is for a request just
// parsed), which spares assign's checks for overlap.
void setTo(std::string& s, std::string_view v) {
    if (s.empty())
        s.append(v.data(), v.size());
    else
        s.assign(v);
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (;;) {
        auto percent = s.find('%');
        out.append(s.substr(0, percent));
        if (percent == std::string_view::npos) return out;
        if (percent + 2 >= s.size()) return std::nullopt;
        int hi = text::hexValue(static_cast<unsigned char>(s[percent + 1])),
            lo = text::hexValue(static_cast<unsigned char>(s[percent + 2]));
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        s.remove_prefix(percent + 3);
    }
}

bool splitTarget(Method method, std::string_view target, Request& out) {
    std::string_view rest;
    if (target == "*") {
        // assign(1, '*'), not = "*": g++ 12 warns (-Wrestrict) of an overlap
        // that cannot happen when a literal is assigned to a string here.
        out.rawPath.assign(1, '*');
        out.path.assign(1, '*');
        out.rawQuery.clear();
        return true;
    }
    if (!target.empty() && target.front() == '/') {
        rest = target;
    } else {
        // Absolute form: scheme "://" authority, then path and query.
        size_t i = 0;
        while (i < target.size() && isSchemeChar(target[i], i == 0)) ++i;
        if (i > 0 && target.substr(i, 3) == "://") {
            auto afterAuthority = target.find_first_of("/?", i + 3);
            rest =
                afterAuthority == std::string_view::npos ? std::string_view() : target.substr(afterAuthority);
        } else if (method == Method::kConnect && !target.empty()) {
            // Authority form ("host:port") names no path at all.
            out.rawPath.clear();
            out.path.clear();
            out.rawQuery.clear();
            return true;
        } else {
            return false;
        }
    }
    auto q = rest.find('?');
    std::string_view rawPath = rest.substr(0, q);
    if (rawPath.find('%') == std::string_view::npos) {
        // Nothing to decode: the path is its own decoding.
        setTo(out.path, rawPath);
    } else {
        auto decoded = percentDecode(rawPath);
        if (!decoded) return false;
        out.path = std::move(*decoded);
    }
    setTo(out.rawPath, rawPath);
    setTo(out.rawQuery, q == std::string_view::npos ? std::string_view() : rest.substr(q + 1));
    return true;
}

}  // namespace scribrel::http
