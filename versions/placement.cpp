/*
 * Refuses a history directory that is, holds or lies in the data directory. Both paths are first
 * made absolute with links resolved, then compared as text, which works only when both have that
 * same form.
 */
#include "versions/placement.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "fs/path.h"

namespace scribrel::versions {
namespace {

// The absolute path with every link resolved in the part that exists.
std::string resolved(const std::string& path) {
    std::string p = path.empty() ? std::string(".") : path;
    if (p.front() != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd)) p = std::string(cwd) + "/" + p;
    }
    p = fs::cleanPath(p);
    std::string rest;
    for (;;) {
        char buf[PATH_MAX];
        // Each failure moves the last component from p to rest: if /srv/link leads to /data and a
        // is missing there, /srv/link/a/b becomes /data/a/b.
        if (::realpath(p.c_str(), buf)) {
            std::string out(buf);
            if (!rest.empty()) out = fs::cleanPath(out + "/" + rest);
            return out;
        }
        std::size_t slash = p.rfind('/');
        // No leading part resolved, so the path is judged as text alone.
        if (p == "/" || slash == std::string::npos) return fs::cleanPath(p + "/" + rest);
        std::string last = p.substr(slash + 1);
        rest = rest.empty() ? last : last + "/" + rest;
        p = slash == 0 ? std::string("/") : p.substr(0, slash);
    }
}

bool within(const std::string& inner, const std::string& outer) {
    // The root already ends in the separator, so the test below would look one character too far.
    if (outer == "/") return inner != "/";
    // The separator keeps /data-history from counting as inside /data.
    return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/';
}

}  // namespace

Result<void> checkPlacement(const std::string& historyDir, const std::string& dataDir) {
    std::string h = resolved(historyDir);
    std::string d = resolved(dataDir);
    std::string named = "history directory " + historyDir;
    if (h == d) return Fail(Error(named + " is the data directory " + dataDir));
    if (within(h, d)) return Fail(Error(named + " is inside the data directory " + dataDir));
    if (within(d, h)) return Fail(Error(named + " contains the data directory " + dataDir));
    return {};
}

}  // namespace scribrel::versions
