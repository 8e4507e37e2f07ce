// A staged install: every file where it belongs with its mode, the unit's
// paths under the prefix given, the completion scripts loaded from their
// installed places, and the staged binary serving from the staged layout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/package/staged_install.h"
#include "tests/support/process.h"
#include "tests/support/raw_http.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_lines.h"

namespace scribrel::testing {
namespace {

// The built front end in the source tree; the directory may be absent, so callers test for it
// first.
std::string staticSource() {
    return std::string(SCRIBREL_SOURCE_DIR) + "/static";
}

TEST(StagedInstallTest, EveryFileLandsWhereItBelongsWithItsMode) {
    StagedInstall stage;
    std::map<std::string, std::string> want = {
        {"usr", "d 0755"},
        {"usr/bin", "d 0755"},
        {"usr/bin/scribreld", "f 0755"},
        {"usr/lib", "d 0755"},
        {"usr/lib/systemd", "d 0755"},
        {"usr/lib/systemd/system", "d 0755"},
        {"usr/lib/systemd/system/scribreld.service", "f 0644"},
        {"usr/share", "d 0755"},
        {"usr/share/bash-completion", "d 0755"},
        {"usr/share/bash-completion/completions", "d 0755"},
        {"usr/share/bash-completion/completions/scribreld", "f 0644"},
        {"usr/share/zsh", "d 0755"},
        {"usr/share/zsh/vendor-completions", "d 0755"},
        {"usr/share/zsh/vendor-completions/_scribreld", "f 0644"},
        {"usr/share/fish", "d 0755"},
        {"usr/share/fish/vendor_completions.d", "d 0755"},
        {"usr/share/fish/vendor_completions.d/scribreld.fish", "f 0644"},
        {"usr/share/man", "d 0755"},
        {"usr/share/man/man1", "d 0755"},
        {"usr/share/man/man1/scribreld.1.gz", "f 0644"},
        {"usr/share/scribreld", "d 0755"},
        {"usr/share/doc", "d 0755"},
        {"usr/share/doc/scribreld", "d 0755"},
        {"usr/share/doc/scribreld/copyright", "f 0644"},
        {"usr/share/doc/scribreld/examples", "d 0755"},
        {"usr/share/doc/scribreld/examples/override.conf", "f 0644"},
        {"usr/share/doc/scribreld/examples/nginx-scribreld.conf", "f 0644"},
    };
    // The front end's bundle, when one was built, goes whole under share/scribreld/static.
    if (std::filesystem::is_directory(staticSource())) {
        want["usr/share/scribreld/static"] = "d 0755";
        // Just the kind of each source entry is used, since the install sets its own modes: a
        // source file listed as "f 0664" is still expected as "f 0644".
        for (const auto& [rel, kind] : tree(staticSource()))
            want["usr/share/scribreld/static/" + rel] = kind[0] == 'd' ? "d 0755" : "f 0644";
    }
    // Comparing whole maps makes an unexpected extra file fail the test as well as a missing one
    // or a wrong mode. A newly installed file needs an entry above.
    EXPECT_EQ(tree(stage.root()), want);

    // The completion scripts are the ones the binary prints, each for its own shell.
    struct Script {
        std::string shell, path;
    } scripts[] = {{"bash", "usr/share/bash-completion/completions/scribreld"},
                   {"zsh", "usr/share/zsh/vendor-completions/_scribreld"},
                   {"fish", "usr/share/fish/vendor_completions.d/scribreld.fish"}};
    // Comparing with the binary's own output catches an installed script that is stale or placed
    // under another shell's path.
    for (const auto& s : scripts) {
        Finished printed = run(SCRIBRELD_BINARY, {"completion", s.shell}, "/");
        ASSERT_EQ(printed.exitStatus, 0) << s.shell;
        EXPECT_EQ(readFile(stage / s.path), printed.out) << s.shell;
    }
    // The page is compared after decompression, because compressed bytes can differ for the same
    // text.
    Finished man = sh("gzip -dc " + shellQuote(stage / "usr/share/man/man1/scribreld.1.gz"));
    ASSERT_EQ(man.exitStatus, 0) << man.err;
    EXPECT_EQ(man.out, readFile(std::string(SCRIBREL_SOURCE_DIR) + "/packaging/scribreld.1"));
}

TEST(StagedInstallTest, TheUnitNamesTheBinaryAndWorkingDirectoryUnderThePrefix) {
    for (std::string prefix : {"/usr", "/opt/scribrel"}) {
        StagedInstall stage(prefix);
        // The leading slash is dropped to make the path relative to the stage: "/opt/scribrel"
        // gives "opt/scribrel/lib/systemd/system/scribreld.service".
        std::string unit = readFile(stage / (prefix.substr(1) + "/lib/systemd/system/scribreld.service"));
        std::vector<std::string> got;
        for (const std::string& l : splitLines(unit))
            if (l.starts_with("ExecStart=") || l.starts_with("WorkingDirectory=")) got.push_back(l);
        // The data directory stays /var/lib/scribreld under both prefixes. Lines are collected in
        // file order, so a repeated ExecStart= or a swap of the two settings in the unit fails
        // too.
        EXPECT_EQ(got, (std::vector<std::string>{
                           "ExecStart=" + prefix + "/bin/scribreld --data-dir /var/lib/scribreld",
                           "WorkingDirectory=" + prefix + "/share/scribreld"}))
            << prefix;
    }
}

// Each shell finds the script the way it does for an installed package:
// bash-completion's on-demand loader through XDG_DATA_DIRS, zsh's compinit
// through fpath, fish through fish_complete_path. Each then offers the flags.
class InstalledCompletionTest : public ::testing::Test {
protected:
    // Must stay declared before bin and share, whose initializers use it; members are initialized
    // in declaration order.
    StagedInstall stage;
    // An empty home directory, so that the shell settings and completions of whoever runs the
    // tests do not affect the result.
    TempDir home;
    const std::string bin = stage / "usr/bin";
    const std::string share = stage / "usr/share";
    // Kept in sorted order: the bash script sorts its output, and the lists from zsh and fish are
    // compared as they come.
    const std::vector<std::string> flags = {"--data-dir", "--help", "--host", "--port"};
};

TEST_F(InstalledCompletionTest, BashCompletionLoadsIt) {
    const std::string loader = "/usr/share/bash-completion/bash_completion";
    if (!std::filesystem::exists(loader))
        GTEST_SKIP() << "bash-completion is not installed (Debian package bash-completion)";
    // The staged bin comes first in PATH so that scribreld means the staged binary. Exit status 3
    // means the loader found no script, 4 that the script registered no function. With no
    // interactive line editor, the COMP_ variables are set by hand: "scribreld --" has 9 + 1 + 2 =
    // 12 characters, so COMP_POINT=12 puts the cursor at the end. The last sed cuts anything after
    // the flag itself.
    std::string script = "export PATH=" + shellQuote(bin) + ":\"$PATH\" XDG_DATA_DIRS=" + shellQuote(share) +
                         " BASH_COMPLETION_USER_DIR=" + shellQuote(home / "none") +
                         "\n"
                         "source " +
                         loader +
                         "\n"
                         "__load_completion scribreld || exit 3\n"
                         "func=$(complete -p scribreld | sed -n 's/.*-F \\([^ ]*\\) .*/\\1/p')\n"
                         "[[ -n $func ]] || exit 4\n"
                         "COMP_WORDS=(scribreld --); COMP_CWORD=1; COMP_LINE='scribreld --'; COMP_POINT=12\n"
                         "COMPREPLY=()\n"
                         "\"$func\" scribreld -- scribreld\n"
                         "printf '%s\\n' \"${COMPREPLY[@]}\" | sed 's/ .*//' | sort\n";
    // Started through env to set HOME; --norc and --noprofile keep the startup files out.
    Finished f =
        run("/usr/bin/env", {"HOME=" + home.path(), "/bin/bash", "--norc", "--noprofile", "-c", script},
            home.path());
    EXPECT_EQ(f.exitStatus, 0) << f.err;
    EXPECT_EQ(splitLines(f.out), flags);
}

TEST_F(InstalledCompletionTest, ZshCompinitFindsIt) {
    std::string zsh = findProgram("zsh");
    if (zsh.empty()) GTEST_SKIP() << "zsh is not installed (Debian package zsh)";
    std::string script =
        "export PATH=" + shellQuote(bin) + ":\"$PATH\"\n" + "fpath=(" +
        shellQuote(share + "/zsh/vendor-completions") +
        " $fpath)\n"
        "autoload -Uz compinit && compinit -u -D\n"
        "print -r -- \"registered ${_comps[scribreld]}\"\n"
        // The completion system's functions replaced by ones that print what they get.
        "compdef() { }\n_files() { }\ncompset() { }\n"
        "_describe() {\n"
        "  while [[ $1 == -* ]]; do [[ $1 == -t ]] && shift; shift; done\n"
        "  local name=$2; local c; for c in \"${(@P)name}\"; do print -r -- \"${c%%:*}\"; done\n"
        "}\n"
        "words=(scribreld --); CURRENT=2\n"
        "_scribreld\n";
    Finished f = run("/usr/bin/env",
                     {"HOME=" + home.path(), "ZDOTDIR=" + home.path(), zsh, "-f", "-c", script}, home.path());
    EXPECT_EQ(f.exitStatus, 0) << f.err;
    // The registration line is printed before the completion function runs, so it leads the list
    // and shows that compinit tied the command to _scribreld.
    std::vector<std::string> want = {"registered _scribreld"};
    want.insert(want.end(), flags.begin(), flags.end());
    EXPECT_EQ(splitLines(f.out), want) << f.err;
}

TEST_F(InstalledCompletionTest, FishFindsIt) {
    std::string fish = findProgram("fish");
    if (fish.empty()) GTEST_SKIP() << "fish is not installed (Debian package fish)";
    // Fish completes the given command line without a terminal and prints a candidate, a tab and
    // its description; the replacement drops everything from the tab on.
    std::string script = "set -gx PATH " + shellQuote(bin) + " $PATH\n" + "set -p fish_complete_path " +
                         shellQuote(share + "/fish/vendor_completions.d") +
                         "\n"
                         "complete -C'scribreld --' | string replace -r '\\t.*' ''\n";
    Finished f = run("/usr/bin/env",
                     {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path(), "XDG_DATA_HOME=" + home.path(),
                      fish, "-N", "-c", script},
                     home.path());
    EXPECT_EQ(f.exitStatus, 0) << f.err;
    EXPECT_EQ(splitLines(f.out), flags);
}

// As the unit runs it: from share/scribreld, so ./static is the installed
// front end, with the documents in a data directory of their own.
TEST(StagedInstallTest, TheStagedBinaryServesFromTheStagedLayout) {
    StagedInstall stage;
    TempDir data;
    writeFile(data / "notes.md", "# Notes\n");
    const std::string workDir = stage / "usr/share/scribreld";
    // Succeeds whether or not a built front end was installed, so the test does not depend on one;
    // the probe file supplies content that is known in advance.
    std::filesystem::create_directories(workDir + "/static");
    writeFile(workDir + "/static/probe.txt", "from the staged front end\n");

    int port = freePort();
    // The working directory matters as much as the arguments: the front end is found relative to
    // it, while the documents come from --data-dir.
    Process server(stage / "usr/bin/scribreld", {"--data-dir", data.path(), "--port", std::to_string(port)},
                   workDir);
    ASSERT_TRUE(server.waitForErr("Server starting")) << server.err();
    std::optional<Answer> doc;
    // The log line may appear before the port accepts connections, so a request that throws is
    // tried again after 10 ms. With 200 tries the pauses add up to about 2 seconds at most.
    for (int i = 0; i < 200 && !doc; ++i) {
        try {
            doc = request(port, "GET", "/api/files/notes");
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(doc) << server.err();
    EXPECT_EQ(doc->status, 200);
    // The document is requested and named without its .md suffix, and the body ends with a newline
    // after the JSON object.
    EXPECT_EQ(doc->body, "{\"name\":\"notes\",\"content\":\"# Notes\\n\"}\n");
    // No retry is needed here, since the server has already answered one request.
    auto file = request(port, "GET", "/probe.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, "from the staged front end\n");
}

}  // namespace
}  // namespace scribrel::testing
