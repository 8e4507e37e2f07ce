/*
 * Splits a path at its slashes and judges it element by element, either rebuilding it from the
 * elements that survive or only checking that none would change.
 */
#include "fs/path.h"

#include <boost/container/small_vector.hpp>

namespace scribrel::fs {

std::string cleanPath(std::string_view p) {
    const bool rooted = !p.empty() && p.front() == '/';
    boost::container::small_vector<std::string_view, 16> kept;
    std::size_t i = 0;
    while (i < p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view elem = p.substr(i, j - i);
        i = j + 1;
        if (elem.empty() || elem == ".") continue;
        if (elem == "..") {
            // In "a/../../b" the first ".." removes "a" and the second, finding nothing, stays:
            // "../b". Rooted, the second is dropped: "/b".
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!rooted)
                kept.push_back(elem);
            continue;
        }
        kept.push_back(elem);
    }
    if (kept.empty()) return std::string(rooted ? "/" : ".");
    std::string out;
    out.reserve(p.size() + 1);
    for (std::string_view elem : kept) {
        if (rooted || !out.empty()) out += '/';
        out.append(elem);
    }
    return out;
}

bool isCleanPath(std::string_view p) {
    if (p == "/" || p == ".") return true;
    if (p.empty() || p.back() == '/') return false;
    const bool rooted = p.front() == '/';
    if (rooted) p.remove_prefix(1);
    // Only a relative path may start with "..", and only in a leading run.
    bool leadingDots = !rooted;
    for (;;) {
        std::size_t slash = p.find('/');
        std::string_view elem = p.substr(0, slash);
        // An empty element here means a doubled slash, since a trailing one was refused above.
        if (elem.empty() || elem == ".") return false;
        if (elem == "..") {
            // "../../a" passes, but in "a/.." the "a" has already cleared leadingDots.
            if (!leadingDots) return false;
        } else {
            leadingDots = false;
        }
        if (slash == std::string_view::npos) return true;
        p.remove_prefix(slash + 1);
    }
}

}  // namespace scribrel::fs
