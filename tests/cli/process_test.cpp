// The built scribreld, run as a user would: what the help screen, flag errors
// and completion commands print, their exit statuses, and that none of them
// logs a line or creates the data directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/command_fixture.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace scribrel::cli {
namespace {

using scribrel::testing::Finished;
using scribrel::testing::TempDir;
using testing::kUsage;
using testing::show;

// The help test compares standard output with this whole string, so an extra line or a missing
// final newline fails it too.
const std::string kHelp = std::string(testing::kLong) + "\n\n" + kUsage;

// The names in dir: a command line that ends before start-up leaves it empty.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> out;
    // The iterator skips the entries for the directory itself and its parent, and its order is
    // unspecified; callers here only ask whether the list is empty.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    return out;
}

// The child starts in cwd, so the default ./data would appear there if start-up were reached. The
// caller owns the directory and must keep it until its entries have been checked.
Finished scribreld(const std::vector<std::string>& args, const TempDir& cwd) {
    return scribrel::testing::run(SCRIBRELD_BINARY, args, cwd.path());
}

TEST(ScribreldHelpTest, HelpScreenOnStandardOutputStatusZeroNothingElse) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-h"}, {"--help"}, {"notes", "--help"}, {"--port", "1", "-h=true"}}) {
        // A new directory per row ties anything left behind to the arguments that made it.
        TempDir cwd;
        Finished f = scribreld(args, cwd);
        EXPECT_EQ(f.exitStatus, 0) << show(args);
        EXPECT_EQ(f.out, kHelp) << show(args);
        EXPECT_EQ(f.err, "") << show(args);
        EXPECT_TRUE(entries(cwd.path()).empty()) << show(args);
    }
}

// The process adds the error's text once more after what the command wrote;
// every fault's own text is checked in process by the command tests.
TEST(ScribreldFlagErrorTest, ThreePartOutputOnStandardErrorStatusOne) {
    struct Case {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"--bogus", "--help"}, "unknown flag: --bogus"},
        {{"--port"}, "flag needs an argument: --port"},
        {{"--port", "99999999999999999999"},
         "invalid argument \"99999999999999999999\" for \"--port\" flag: parsing \"99999999999999999999\": "
         "value out of range"},
    };
    for (const auto& c : cases) {
        TempDir cwd;
        Finished f = scribreld(c.args, cwd);
        EXPECT_EQ(f.exitStatus, 1) << show(c.args);
        EXPECT_EQ(f.out, "") << show(c.args);
        // For --port alone this is "Error: flag needs an argument: --port", the usage block with
        // one more newline, then "flag needs an argument: --port" again without the prefix. The
        // match is exact, so order and newlines count as well.
        EXPECT_EQ(f.err, "Error: " + c.text + "\n" + kUsage + "\n" + c.text + "\n") << show(c.args);
        EXPECT_TRUE(entries(cwd.path()).empty()) << show(c.args);
    }
}

TEST(ScribreldCompletionTest, CompletionCommandsEndWithStatusZeroAndStartNothing) {
    // Only the start of standard output is compared, as the scripts are not repeated here, but the
    // error stream must match in full: empty for scripts and help, the directive line for
    // requests. With -h, bash prints its own help instead of its script.
    struct Case {
        std::vector<std::string> args;
        std::string outStart;
        std::string err;
    } cases[] = {
        {{"completion"}, "Generate the autocompletion script for scribreld for the specified shell.\n", ""},
        {{"completion", "bash"}, "# bash completion for scribreld", ""},
        {{"completion", "zsh", "--no-descriptions"}, "#compdef scribreld\n", ""},
        {{"completion", "fish"}, "# fish completion for scribreld\n", ""},
        {{"completion", "powershell"}, "# powershell completion for scribreld\n", ""},
        {{"completion", "bash", "-h"}, "Generate the autocompletion script for the bash shell.\n", ""},
        {{"__complete", "--"},
         "--data-dir\tStorage path for markdown files\n--help\thelp for scribreld\n--host\tBind address\n"
         "--port\tServer port\n:4\n",
         "Completion ended with directive: NoFileComp\n"},
        {{"__completeNoDesc", "--data-dir", ""}, ":16\n", "Completion ended with directive: FilterDirs\n"},
    };
    for (const auto& c : cases) {
        TempDir cwd;
        Finished f = scribreld(c.args, cwd);
        EXPECT_EQ(f.exitStatus, 0) << show(c.args);
        EXPECT_TRUE(f.out.starts_with(c.outStart)) << show(c.args) << "\n" << f.out;
        EXPECT_EQ(f.err, c.err) << show(c.args);
        EXPECT_TRUE(entries(cwd.path()).empty()) << show(c.args);
    }
}

TEST(ScribreldCompletionTest, UnknownShellIsAnErrorWithTheCompletionUsage) {
    TempDir cwd;
    Finished f = scribreld({"completion", "tcsh"}, cwd);
    const std::string text = "unknown command \"tcsh\" for \"scribreld completion\"";
    EXPECT_EQ(f.exitStatus, 1);
    EXPECT_EQ(f.out, "");
    EXPECT_TRUE(f.err.starts_with("Error: " + text + "\nUsage:\n  scribreld completion [command]\n"))
        << f.err;
    // The usage block is matched only at its start and end: the blank line that closes it, then
    // the bare text the process adds, as with a flag error.
    EXPECT_TRUE(f.err.ends_with("\n\n" + text + "\n")) << f.err;
    EXPECT_TRUE(entries(cwd.path()).empty());
}

}  // namespace
}  // namespace scribrel::cli
