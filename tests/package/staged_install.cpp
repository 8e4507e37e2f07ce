/*
 * Installs the build tree into a scratch directory and gives the package tests their shell,
 * quoting, listing and lookup helpers. DESTDIR reaches cmake through env, so the prefix stays that
 * of a real install while the files land below the staging directory. A failed install throws from
 * the constructor, whereas sh hands the exit status back to its caller.
 */
#include "tests/package/staged_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace scribrel::testing {

StagedInstall::StagedInstall(const std::string& prefix) {
    Finished f =
        run("/usr/bin/env",
            {"DESTDIR=" + dir_.path(), SCRIBREL_CMAKE, "--install", SCRIBREL_BUILD_DIR, "--prefix", prefix},
            "/", std::chrono::seconds(120));
    if (f.exitStatus != 0) throw std::runtime_error("cmake --install failed: " + f.out + f.err);
}

Finished sh(const std::string& script, const std::string& cwd) {
    return run("/bin/sh", {"-c", script}, cwd, std::chrono::seconds(120));
}

std::string shellQuote(const std::string& s) {
    std::string out = "'";
    // A quote cannot be escaped inside single quotes, so it closes them, adds \' and opens them
    // again: it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st;
        // With lstat a link is listed as itself, even when its target does not exist.
        if (::lstat(e.path().c_str(), &st) != 0) throw std::runtime_error("lstat " + e.path().string());
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
        std::string rel = std::filesystem::relative(e.path(), root).string();
        if (S_ISDIR(st.st_mode))
            out[rel] = std::string("d ") + mode;
        else if (S_ISREG(st.st_mode))
            out[rel] = std::string("f ") + mode;
        else
            out[rel] = "l";
    }
    return out;
}

std::string findProgram(const std::string& name) {
    // Four fixed directories are tried in this order; the PATH variable is not read.
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
        std::string p = dir + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

}  // namespace scribrel::testing
