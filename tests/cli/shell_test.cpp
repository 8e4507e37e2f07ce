// The completion scripts in their shells, against the built scribreld found
// on PATH: bash through its registered completion function and COMPREPLY,
// fish through its own completion engine (complete -C), zsh by running the
// completion function with the completion system's builtins recorded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_lines.h"

namespace scribrel::cli {
namespace {

using scribrel::testing::Finished;
using scribrel::testing::splitLines;
using scribrel::testing::TempDir;
using scribrel::testing::writeFile;

std::string binDir() {
    return std::filesystem::path(SCRIBRELD_BINARY).parent_path().string();
}

// Single-quoted for a POSIX shell (fish and zsh read it the same way here).
std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string findShell(const char* name) {
    for (const char* dir : {"/usr/bin/", "/bin/"}) {
        std::string p = std::string(dir) + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

// A working directory with two directories and a file, as data-dir candidates.
class ShellCompletionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(cwd_ / "notes");
        std::filesystem::create_directory(cwd_ / "other");
        writeFile(cwd_ / "readme.md", "x");
    }
    // The working directory holds only what SetUp put there: no data directory appeared.
    void TearDown() override {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(cwd_.path())) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"notes", "other", "readme.md"}));
    }
    TempDir cwd_;
    TempDir home_;
};

using BashCompletionTest = ShellCompletionFixture;

// Sources the script in bash, sets the completion variables for the command
// line typed so far (its last word, possibly empty, is being completed), calls
// the function registered for scribreld and prints COMPREPLY one per line.
Finished bashComplete(const std::string& line, bool descriptions, const std::string& cwd) {
    std::string script =
        "export PATH=" + shellQuote(binDir()) + ":\"$PATH\"\n" + "source <(scribreld completion bash" +
        (descriptions ? "" : " --no-descriptions") +
        ") || exit 3\n"
        "func=$(complete -p scribreld | sed -n 's/.*-F \\([^ ]*\\) .*/\\1/p')\n"
        "[[ -n $func ]] || exit 4\n"
        "COMP_LINE=" +
        shellQuote(line) +
        "\n"
        "COMP_POINT=${#COMP_LINE}\n"
        "read -r -a COMP_WORDS <<<\"$COMP_LINE\"\n"
        "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
        "COMPREPLY=()\n"
        "\"$func\" scribreld \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\" || exit 5\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    return scribrel::testing::run("/bin/bash", {"--norc", "--noprofile", "-c", script}, cwd);
}

TEST_F(BashCompletionTest, DoubleDashOffersEveryFlag) {
    Finished f = bashComplete("scribreld --", false, cwd_.path());
    ASSERT_EQ(f.exitStatus, 0) << f.err;
    EXPECT_EQ(splitLines(f.out), (std::vector<std::string>{"--data-dir", "--help", "--host", "--port"}));

    // With descriptions, a listing of several candidates shows them beside each flag.
    f = bashComplete("scribreld --", true, cwd_.path());
    ASSERT_EQ(f.exitStatus, 0) << f.err;
    EXPECT_EQ(splitLines(f.out),
              (std::vector<std::string>{"--data-dir  (Storage path for markdown files)",
                                        "--help      (help for scribreld)", "--host      (Bind address)",
                                        "--port      (Server port)"}));
}

TEST_F(BashCompletionTest, CandidatesFollowTheWordBeingCompleted) {
    struct Case {
        std::string line;
        std::vector<std::string> reply;
    } cases[] = {
        {"scribreld -", {"--data-dir", "--help", "-h", "--host", "--port"}},
        {"scribreld --po", {"--port"}},
        {"scribreld --h", {"--help", "--host"}},
        {"scribreld --port ", {}},
        {"scribreld --host ", {}},
        {"scribreld --data-dir ", {"notes", "other"}},
        {"scribreld --data-dir n", {"notes"}},
        // Bash replaces only the part after '=' (a word-break character).
        {"scribreld --data-dir=o", {"other"}},
        {"scribreld ", {"completion"}},
        {"scribreld notes ", {}},
        {"scribreld completion ", {"bash", "fish", "powershell", "zsh"}},
        {"scribreld completion zsh --n", {"--no-descriptions"}},
    };
    for (const auto& c : cases) {
        Finished f = bashComplete(c.line, false, cwd_.path());
        ASSERT_EQ(f.exitStatus, 0) << c.line << ": " << f.err;
        std::vector<std::string> got = splitLines(f.out);
        // printf prints one empty line for an empty COMPREPLY.
        if (got == std::vector<std::string>{""}) got.clear();
        std::sort(got.begin(), got.end());
        std::vector<std::string> want = c.reply;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << c.line;
    }
    // A single candidate is inserted bare, descriptions or not.
    Finished f = bashComplete("scribreld --po", true, cwd_.path());
    EXPECT_EQ(f.out, "--port\n");
}

using FishCompletionTest = ShellCompletionFixture;

TEST_F(FishCompletionTest, FishCompletesFlagsValuesAndShells) {
    std::string fish = findShell("fish");
    if (fish.empty()) GTEST_SKIP() << "fish is not installed (Debian package fish)";
    struct Case {
        std::string line;
        std::vector<std::string> want;
    } cases[] = {
        {"scribreld --",
         {"--data-dir\tStorage path for markdown files", "--help\thelp for scribreld", "--host\tBind address",
          "--port\tServer port"}},
        {"scribreld --port ", {}},
        {"scribreld --data-dir ", {"notes/", "other/"}},
        {"scribreld --data-dir=n", {"--data-dir=notes/"}},
        {"scribreld completion f", {"fish\tGenerate the autocompletion script for fish"}},
    };
    for (const auto& c : cases) {
        std::string script = "set -gx PATH " + shellQuote(binDir()) + " $PATH\n" +
                             "scribreld completion fish | source\n"
                             "complete -C" +
                             shellQuote(c.line) + "\n";
        Finished f = scribrel::testing::run("/usr/bin/env",
                                            {"HOME=" + home_.path(), "XDG_CONFIG_HOME=" + home_.path(),
                                             "XDG_DATA_HOME=" + home_.path(), fish, "-N", "-c", script},
                                            cwd_.path());
        ASSERT_EQ(f.exitStatus, 0) << c.line << ": " << f.err;
        std::vector<std::string> got = splitLines(f.out);
        // fish describes directories itself; compare the candidates only.
        if (c.line.find("--data-dir") != std::string::npos) {
            for (auto& g : got) g = g.substr(0, g.find('\t'));
        }
        EXPECT_EQ(got, c.want) << c.line;
    }
}

using ZshCompletionTest = ShellCompletionFixture;

// Runs the completion function for words (CURRENT at the last one) with the
// completion system's functions replaced by ones that print what they are given.
TEST_F(ZshCompletionTest, ZshFunctionTurnsTheAnswerIntoCompletions) {
    std::string zsh = findShell("zsh");
    if (zsh.empty()) GTEST_SKIP() << "zsh is not installed (Debian package zsh)";
    struct Case {
        std::string words;
        std::vector<std::string> want;
    } cases[] = {
        {"scribreld --",
         {"compdef _scribreld scribreld", "describe --data-dir:Storage path for markdown files",
          "describe --help:help for scribreld", "describe --host:Bind address",
          "describe --port:Server port"}},
        {"scribreld --port ''", {"compdef _scribreld scribreld"}},
        {"scribreld --data-dir ''", {"compdef _scribreld scribreld", "_files -/"}},
        {"scribreld --data-dir=n", {"compdef _scribreld scribreld", "compset -P *=", "_files -/"}},
        {"scribreld completion z",
         {"compdef _scribreld scribreld", "describe zsh:Generate the autocompletion script for zsh"}},
    };
    for (const auto& c : cases) {
        std::string script =
            "export PATH=" + shellQuote(binDir()) + ":\"$PATH\"\n" +
            "compdef() { print -r -- \"compdef $*\" }\n"
            "_files() { print -r -- \"_files $*\" }\n"
            "compset() { print -r -- \"compset $*\" }\n"
            // _describe [-V] [-t tag] descr array [compadd options]
            "_describe() {\n"
            "  while [[ $1 == -* ]]; do [[ $1 == -t ]] && shift; shift; done\n"
            "  local name=$2; local c; for c in \"${(@P)name}\"; do print -r -- \"describe $c\"; "
            "done\n"
            "}\n"
            "source <(scribreld completion zsh) || exit 3\n"
            "words=(" +
            c.words +
            ")\n"
            "CURRENT=${#words}\n"
            "_scribreld\n";
        Finished f = scribrel::testing::run(zsh, {"-f", "-c", script}, cwd_.path());
        EXPECT_EQ(f.err, "") << c.words;
        EXPECT_EQ(splitLines(f.out), c.want) << c.words;
    }
}

}  // namespace
}  // namespace scribrel::cli
