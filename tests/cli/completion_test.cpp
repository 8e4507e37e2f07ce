/*
 * Checks what the hidden request commands answer to a completion script. The words after the
 * request name are the line typed so far, and the last one is being completed. Candidates or file
 * extensions come on standard output, one per line, then a colon and a directive number; the
 * directive's name goes to the error stream. Two tests use the root command, one builds a bare
 * Command to see what happens without value hints, and the last checks the naming of directive
 * bits alone.
 */
#include "cli/completion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/command_fixture.h"

namespace scribrel::cli {
namespace {

using testing::RootFixture;
using testing::show;

// Sorted by name, with a tab before the description. -h is left out because it matches a lone dash
// but not the prefix --.
const char kFlags[] =
    "--data-dir\tStorage path for markdown files\n"
    "--help\thelp for scribreld\n"
    "--host\tBind address\n"
    "--port\tServer port\n";

// Earlier words change the answer. In --port 80 -- the port is already given and is not offered
// again, but in --port -- the last word is the port's value, so no flags are listed. A flag's
// value is not positional: after --host completion, the completion command is still offered. After
// a separate -- nothing is.
TEST(CompletionRequestTest, AnswersCandidatesThenTheDirective) {
    struct Case {
        std::vector<std::string> words;  // after __complete
        std::string out;
        std::string directive;
    } cases[] = {
        {{"--"}, std::string(kFlags) + ":4\n", "NoFileComp"},
        {{"-"},
         "--data-dir\tStorage path for markdown files\n--help\thelp for scribreld\n-h\thelp for scribreld\n"
         "--host\tBind address\n--port\tServer port\n:4\n",
         "NoFileComp"},
        {{"--h"}, "--help\thelp for scribreld\n--host\tBind address\n:4\n", "NoFileComp"},
        {{"--port", "80", "--"},
         "--data-dir\tStorage path for markdown files\n--help\thelp for scribreld\n--host\tBind "
         "address\n:4\n",
         "NoFileComp"},
        {{"--x"}, ":4\n", "NoFileComp"},
        // Flag values: free text for --port and --host, directories for --data-dir.
        {{"--port", ""}, ":4\n", "NoFileComp"},
        {{"--port", "--"}, ":4\n", "NoFileComp"},
        {{"--host", "127"}, ":4\n", "NoFileComp"},
        {{"--port=8"}, ":4\n", "NoFileComp"},
        {{"--data-dir", ""}, ":16\n", "FilterDirs"},
        {{"--data-dir=no"}, ":16\n", "FilterDirs"},
        // The first positional word may be the completion command.
        {{}, "completion\tGenerate the autocompletion script for the specified shell\n:4\n", "NoFileComp"},
        {{""}, "completion\tGenerate the autocompletion script for the specified shell\n:4\n", "NoFileComp"},
        {{"co"},
         "completion\tGenerate the autocompletion script for the specified shell\n:4\n",
         "NoFileComp"},
        {{"--host", "completion", ""},
         "completion\tGenerate the autocompletion script for the specified shell\n:4\n",
         "NoFileComp"},
        {{"x"}, ":4\n", "NoFileComp"},
        {{"notes", ""}, ":4\n", "NoFileComp"},
        {{"notes", "--po"}, "--port\tServer port\n:4\n", "NoFileComp"},
        {{"--", ""}, ":4\n", "NoFileComp"},
        {{"--", "--"}, ":4\n", "NoFileComp"},
        {{"__complete", ""}, ":4\n", "NoFileComp"},
        {{"completion", ""},
         "bash\tGenerate the autocompletion script for bash\nfish\tGenerate the autocompletion script for "
         "fish\n"
         "powershell\tGenerate the autocompletion script for powershell\n"
         "zsh\tGenerate the autocompletion script for zsh\n:4\n",
         "NoFileComp"},
        {{"completion", "z"}, "zsh\tGenerate the autocompletion script for zsh\n:4\n", "NoFileComp"},
        {{"completion", "bash", ""}, ":4\n", "NoFileComp"},
        {{"completion", "bash", "--"},
         "--help\thelp for bash\n--no-descriptions\tdisable completion descriptions\n:4\n",
         "NoFileComp"},
    };
    for (const auto& c : cases) {
        RootFixture f;
        std::vector<std::string> args = {"__complete"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        testing::Outcome o = f.exec(args);
        ASSERT_TRUE(o.ok) << show(c.words);
        EXPECT_EQ(o.out, c.out) << show(c.words);
        EXPECT_EQ(o.err, "Completion ended with directive: " + c.directive + "\n") << show(c.words);
        EXPECT_EQ(f.runs, 0) << show(c.words);
    }
}

TEST(CompletionRequestTest, NoDescLeavesDescriptionsOut) {
    RootFixture f;
    testing::Outcome o = f.exec({"__completeNoDesc", "-"});
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.out, "--data-dir\n--help\n-h\n--host\n--port\n:4\n");
    EXPECT_EQ(o.err, "Completion ended with directive: NoFileComp\n");
}

TEST(CompletionRequestTest, FlagsAndDefaultsOfAnyCommand) {
    // Without value hints a flag's value and a positional argument are file names.
    std::string file;
    Command cmd("tool", "", "", [](const Invocation&) {});
    cmd.flags().addString(&file, "file", "", "Input");
    cmd.flags().addString(&file, "doc", "", "Document").withFileExtensions({"md", "txt"});
    // The streams are new for each call, so an answer holds one request only. ASSERT_TRUE would
    // not compile here, because it returns no value from a lambda that returns a string.
    auto run = [&](std::vector<std::string> args) {
        std::ostringstream out, err;
        EXPECT_TRUE(cmd.execute(args, out, err));
        return out.str();
    };
    EXPECT_EQ(run({"__complete", "--file", ""}), ":0\n");
    EXPECT_EQ(run({"__complete", "x"}), ":0\n");
    // The extensions stand where candidates would, and directive 8 marks them as a file name
    // filter.
    EXPECT_EQ(run({"__complete", "--doc", ""}), "md\ntxt\n:8\n");
}

TEST(CompletionDirectiveTest, NamesEverySetBit) {
    EXPECT_EQ(directiveName(0), "Default");
    EXPECT_EQ(directiveName(kDirectiveError), "Error");
    EXPECT_EQ(directiveName(kDirectiveNoSpace | kDirectiveNoFileComp), "NoSpace, NoFileComp");
    // 63 is 1 + 2 + 4 + 8 + 16 + 32, the six lowest bits, so six names are joined; 0 has no bit
    // set and gets a name of its own.
    EXPECT_EQ(directiveName(63), "Error, NoSpace, NoFileComp, FilterFileExt, FilterDirs, KeepOrder");
}

}  // namespace
}  // namespace scribrel::cli
