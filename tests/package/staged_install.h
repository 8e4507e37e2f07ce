// This build tree installed into a fresh directory (DESTDIR staging), and the
// small shell helpers the package tests share.
#pragma once

#include <map>
#include <string>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace scribrel::testing {

class StagedInstall {
public:
    // cmake --install of the build tree with the prefix, under a new DESTDIR;
    // throws when the install fails.
    explicit StagedInstall(const std::string& prefix = "/usr");
    // The staging directory; the tree is under root() + prefix.
    const std::string& root() const { return dir_.path(); }
    std::string operator/(const std::string& rel) const { return dir_ / rel; }

private:
    TempDir dir_;
};

// Runs script with /bin/sh in cwd.
Finished sh(const std::string& script, const std::string& cwd = "/");

// Single-quoted for a POSIX shell.
std::string shellQuote(const std::string& s);

// Every entry below root, by path relative to it: "d 0755" for a directory,
// "f 0644" for a regular file, "l" for a symbolic link.
std::map<std::string, std::string> tree(const std::string& root);

// The path of the program on PATH, or "" when there is none.
std::string findProgram(const std::string& name);

}  // namespace scribrel::testing
