/*
 * Runs whole command lines through the parser and compares the success flag, both output streams,
 * the run count and the parsed settings. Most tests are tables whose rows each get a new
 * RootFixture, since its run count and settings would otherwise carry over; exec returns the
 * Outcome, and the fixture keeps what the command body received. The layout tests build their own
 * Command to control names, shorthands and defaults. The last tests cover the completion command's
 * help, scripts and faults.
 */
#include "cli/command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/command_fixture.h"

namespace scribrel::cli {
namespace {

using testing::kLong;
using testing::kUsage;
using testing::RootFixture;
using testing::show;

// Help is reported as success, but the command body is passed over, hence zero runs. Positional
// words and other flags around the help flag do not prevent the screen, a later --help overrides
// an earlier --help=false, and -hh is read as the same switch twice.
TEST(CommandHelpTest, PrintsTheHelpScreenAndDoesNotRun) {
    const std::string help = std::string(kLong) + "\n\n" + kUsage;
    const std::vector<std::vector<std::string>> lines = {
        {"-h"},
        {"--help"},
        {"notes", "--help"},
        {"--help=true"},
        {"-h=1"},
        {"--help", "x"},
        {"--port", "9000", "--help"},  // the help screen shows defaults, not values given
        {"--help=false", "--help"},
        {"-hh"},
    };
    for (const auto& args : lines) {
        RootFixture f;
        testing::Outcome o = f.exec(args);
        EXPECT_TRUE(o.ok) << show(args);
        EXPECT_EQ(o.out, help) << show(args);
        EXPECT_EQ(o.err, "") << show(args);
        EXPECT_EQ(f.runs, 0) << show(args);
    }
}

// A value is the next word, even one that looks like a flag, or all that follows the first '=', so
// --data-dir=a=b gives a=b. Parsing sets no port range: -1 and 70000 pass. The first -- ends the
// flags and is dropped, while a second one stays as a positional argument. The two -test. words
// are accepted and leave no trace.
TEST(CommandValuesTest, EveryValueFormReachesTheSettings) {
    // The initialisers let a row list only what differs from the defaults. The rows in other bases
    // spell the default port: 0x1F90 is 4096 + 3840 + 144 = 8080, and 017620, read as octal, is
    // 4096 + 3584 + 384 + 16 = 8080.
    struct Case {
        std::vector<std::string> args;
        std::string dataDir = "./data";
        std::int64_t port = 8080;
        std::string host = "127.0.0.1";
        std::vector<std::string> positional = {};
    } cases[] = {
        {{}},
        {{"--port", "0x1F90"}},
        {{"--port", "017620"}},
        {{"--port", "8_080"}},
        {{"--port=0b1111110010000"}},
        {{"--port", "9000"}, "./data", 9000},
        {{"--port", "9000", "--port", "9001"}, "./data", 9001},
        {{"--port", "-1"}, "./data", -1},
        {{"--port", "70000"}, "./data", 70000},
        {{"--port", "0"}, "./data", 0},
        {{"--data-dir="}, ""},
        {{"--host="}, "./data", 8080, ""},
        {{"--data-dir", "--port"}, "--port"},
        {{"--host", "-h"}, "./data", 8080, "-h"},
        {{"--data-dir=a=b"}, "a=b"},
        {{"--data-dir", "my notes", "--host=::1"}, "my notes", 8080, "::1"},
        {{"notes", "--port", "9000", "extra"}, "./data", 9000, "127.0.0.1", {"notes", "extra"}},
        {{"--", "--port", "9000"}, "./data", 8080, "127.0.0.1", {"--port", "9000"}},
        {{"-", "--port", "1", "--", "--"}, "./data", 1, "127.0.0.1", {"-", "--"}},
        {{"-test.v", "-test.run=X", "--port", "2"}, "./data", 2},
        {{"help"}, "./data", 8080, "127.0.0.1", {"help"}},
        {{"--help=false"}},
        {{"-h=F", "--help=0"}},
        {{"", "x"}, "./data", 8080, "127.0.0.1", {"", "x"}},
        // "completion" routes only as the first positional argument before "--".
        {{"notes", "completion", "bash"}, "./data", 8080, "127.0.0.1", {"notes", "completion", "bash"}},
        {{"--", "completion"}, "./data", 8080, "127.0.0.1", {"completion"}},
        {{"--data-dir", "completion"}, "completion"},
    };
    for (const auto& c : cases) {
        RootFixture f;
        testing::Outcome o = f.exec(c.args);
        ASSERT_TRUE(o.ok) << show(c.args) << ": " << o.error;
        EXPECT_EQ(o.out, "") << show(c.args);
        EXPECT_EQ(o.err, "") << show(c.args);
        EXPECT_EQ(f.runs, 1) << show(c.args);
        EXPECT_EQ(f.dataDir, c.dataDir) << show(c.args);
        EXPECT_EQ(f.port, c.port) << show(c.args);
        EXPECT_EQ(f.host, c.host) << show(c.args);
        EXPECT_EQ(f.runArgs, c.positional) << show(c.args);
    }
}

// A help flag does not hide a fault, whichever comes first. In a group of short flags the message
// starts at the letter that failed: -hport accepts h, then reports 'p' in -port. The quoted letter
// is a whole UTF-8 character, or an escape for the invalid byte ff, while the word after "in" is
// echoed raw. Quoted values are escaped too, so a newline shows as \n.
TEST(CommandErrorTest, EachFaultGetsItsTextTheUsageBlockAndNoRun) {
    struct Case {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"--bogus"}, "unknown flag: --bogus"},
        {{"--help", "--bogus"}, "unknown flag: --bogus"},
        {{"--bogus", "--help"}, "unknown flag: --bogus"},
        {{"-h", "--bogus=1"}, "unknown flag: --bogus"},
        {{"--version"}, "unknown flag: --version"},
        {{"--Port", "9000"}, "unknown flag: --Port"},
        {{"--data_dir", "x"}, "unknown flag: --data_dir"},
        {{"--da\tta"}, "unknown flag: --da\tta"},
        {{"-port", "9000"}, "unknown shorthand flag: 'p' in -port"},
        {{"-hport"}, "unknown shorthand flag: 'p' in -port"},
        {{"-x"}, "unknown shorthand flag: 'x' in -x"},
        {{"-'"}, "unknown shorthand flag: '\\'' in -'"},
        {{"-\xc3\xa9t\xc3\xa9"}, "unknown shorthand flag: '\xc3\xa9' in -\xc3\xa9t\xc3\xa9"},
        {{"-\xff"}, "unknown shorthand flag: '\\xff' in -\xff"},
        {{"--port"}, "flag needs an argument: --port"},
        {{"--port", "1", "--host"}, "flag needs an argument: --host"},
        {{"---port"}, "bad flag syntax: ---port"},
        {{"--=x"}, "bad flag syntax: --=x"},
        {{"--port", "--host", "x"},
         "invalid argument \"--host\" for \"--port\" flag: parsing \"--host\": invalid syntax"},
        {{"--port", "abc"}, "invalid argument \"abc\" for \"--port\" flag: parsing \"abc\": invalid syntax"},
        {{"--port", "8080.0"},
         "invalid argument \"8080.0\" for \"--port\" flag: parsing \"8080.0\": invalid syntax"},
        {{"--port="}, "invalid argument \"\" for \"--port\" flag: parsing \"\": invalid syntax"},
        {{"--port", "\n"}, "invalid argument \"\\n\" for \"--port\" flag: parsing \"\\n\": invalid syntax"},
        {{"--port", "99999999999999999999"},
         "invalid argument \"99999999999999999999\" for \"--port\" flag: parsing \"99999999999999999999\": "
         "value out "
         "of range"},
        {{"--help=maybe"},
         "invalid argument \"maybe\" for \"-h, --help\" flag: parsing \"maybe\": invalid syntax"},
        {{"-h=yes"}, "invalid argument \"yes\" for \"-h, --help\" flag: parsing \"yes\": invalid syntax"},
        {{"--help="}, "invalid argument \"\" for \"-h, --help\" flag: parsing \"\": invalid syntax"},
        // The first fault wins, whatever follows it.
        {{"--port", "x", "--bogus"},
         "invalid argument \"x\" for \"--port\" flag: parsing \"x\": invalid syntax"},
        {{"--port", "1", "--port", "y"},
         "invalid argument \"y\" for \"--port\" flag: parsing \"y\": invalid syntax"},
    };
    for (const auto& c : cases) {
        RootFixture f;
        testing::Outcome o = f.exec(c.args);
        ASSERT_FALSE(o.ok) << show(c.args);
        EXPECT_EQ(o.error, c.text) << show(c.args);
        // The text column is the bare message; the stream adds the prefix before it, then the
        // usage block and one more newline.
        EXPECT_EQ(o.err, "Error: " + c.text + "\n" + kUsage + "\n") << show(c.args);
        EXPECT_EQ(o.out, "") << show(c.args);
        EXPECT_EQ(f.runs, 0) << show(c.args);
    }
}

// Lines are sorted by flag name, not by the order of the add calls, and the built-in help flag is
// sorted in with them. Descriptions start three spaces after the longest left part: "  -n, --name
// string" has 19 characters, so the column is 22 wide, and "      --count int" with 17 is padded
// by five.
TEST(CommandLayoutTest, FlagLinesFollowTheColumnRule) {
    std::string name;
    std::int64_t count = 0;
    bool verbose = false;
    std::vector<std::string> seen;
    Command cmd("tool <file>", "Short only.", "", [&](const Invocation& inv) { seen = inv.args; });
    cmd.flags().addString(&name, "name", "a\"b", "Name to use").withShorthand("n");
    // A zero default is not printed, nor is the empty one of z. Without a shorthand the line is
    // indented further, so the long names still align.
    cmd.flags().addInt64(&count, "count", 0, "How many");
    cmd.flags().addBool(&verbose, "verbose", true, "Talk more").withShorthand("v");
    cmd.flags().addString(&name, "z", "", "Last");

    std::ostringstream out, err;
    ASSERT_TRUE(cmd.execute({"--help"}, out, err));
    // With an empty long text the short one heads the screen. The usage line gains [flags], while
    // the help flag's description uses only the first word, tool.
    EXPECT_EQ(out.str(),
              "Short only.\n"
              "\n"
              "Usage:\n"
              "  tool <file> [flags]\n"
              "\n"
              "Flags:\n"
              "      --count int     How many\n"
              "  -h, --help          help for tool\n"
              "  -n, --name string   Name to use (default \"a\\\"b\")\n"
              "  -v, --verbose       Talk more (default true)\n"
              "      --z string      Last\n");
}

// A letter that needs a value takes the rest of its word, minus an '=' directly behind it: -nx and
// -n=x give x, and -n= gives an empty string. In -vnx=y, v is switched on and n takes x=y whole.
// If nothing is left, the next word is used whatever it looks like, so -n -v names "-v" and leaves
// verbose off.
TEST(CommandLayoutTest, OneLetterFormsTakeValuesInEveryWay) {
    struct Case {
        std::vector<std::string> args;
        std::string name;
        bool verbose;
    } cases[] = {
        {{"-n", "x"}, "x", false},   {{"-nx"}, "x", false},
        {{"-n=x"}, "x", false},      {{"-n="}, "", false},
        {{"-vn", "x"}, "x", true},   {{"-vnx=y"}, "x=y", true},
        {{"-n", "-v"}, "-v", false}, {{"-v=true", "-n", "-"}, "-", true},
    };
    for (const auto& c : cases) {
        std::string name = "default";
        bool verbose = false;
        Command cmd("tool", "", "", [](const Invocation&) {});
        cmd.flags().addString(&name, "name", "default", "Name").withShorthand("n");
        cmd.flags().addBool(&verbose, "verbose", false, "Talk more").withShorthand("v");
        std::ostringstream out, err;
        auto r = cmd.execute(c.args, out, err);
        ASSERT_TRUE(r) << show(c.args) << ": " << r.error().text();
        EXPECT_EQ(name, c.name) << show(c.args);
        EXPECT_EQ(verbose, c.verbose) << show(c.args);
    }

    std::string name;
    Command cmd("tool", "", "", [](const Invocation&) {});
    cmd.flags().addString(&name, "name", "", "Name").withShorthand("n");
    std::ostringstream out, err;
    // The h is accepted, then n finds neither a rest nor a next word. The fault beats the help
    // request, and the message shows only the unread part, -n.
    auto r = cmd.execute({"-hn"}, out, err);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "flag needs an argument: 'n' in -n");
}

TEST(CommandCompletionTest, CompletionAloneShowsItsHelpListingTheShells) {
    RootFixture f;
    testing::Outcome o = f.exec({"completion"});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(f.runs, 0);
    EXPECT_TRUE(
        o.out.starts_with("Generate the autocompletion script for scribreld for the specified shell.\n"))
        << o.out;
    EXPECT_NE(o.out.find("Usage:\n  scribreld completion [command]\n"), std::string::npos) << o.out;
    // The spaces around the name tie the match to a row of the command list, and the newline ties
    // the description to the end of its line.
    for (const char* shell : {"bash", "fish", "powershell", "zsh"}) {
        EXPECT_NE(o.out.find("  " + std::string(shell) + " "), std::string::npos) << shell;
        EXPECT_NE(o.out.find("Generate the autocompletion script for " + std::string(shell) + "\n"),
                  std::string::npos)
            << shell;
    }
    EXPECT_NE(o.out.find("  -h, --help   help for completion\n"), std::string::npos) << o.out;
    // The hidden request commands are listed nowhere.
    EXPECT_EQ(o.out.find("__complete"), std::string::npos);

    // Nor do the completion commands appear on the root's own help screen.
    RootFixture g;
    EXPECT_EQ(g.exec({"--help"}).out.find("completion"), std::string::npos);
}

// The marker is text that registers the completion with that shell, and the request is the hidden
// command the script calls for candidates. --no-descriptions works before or after the shell name.
TEST(CommandCompletionTest, EachShellWritesItsScript) {
    struct Case {
        std::vector<std::string> args;
        std::string marker;
        std::string request;
    } cases[] = {
        {{"completion", "bash"}, "complete -F __scribreld_complete scribreld", "scribreld __complete"},
        {{"completion", "bash", "--no-descriptions"},
         "complete -F __scribreld_complete scribreld",
         "__completeNoDesc"},
        {{"completion", "zsh"}, "#compdef scribreld", "__complete"},
        {{"completion", "fish"}, "complete -c scribreld -f -a", "__complete"},
        {{"completion", "fish", "--no-descriptions=true"}, "complete -c scribreld -f -a", "__completeNoDesc"},
        {{"completion", "powershell"},
         "Register-ArgumentCompleter -Native -CommandName 'scribreld'",
         "__complete"},
        {{"completion", "--no-descriptions", "zsh"}, "#compdef scribreld", "__completeNoDesc"},
    };
    for (const auto& c : cases) {
        RootFixture f;
        testing::Outcome o = f.exec(c.args);
        ASSERT_TRUE(o.ok) << show(c.args) << ": " << o.error;
        EXPECT_EQ(o.err, "") << show(c.args);
        EXPECT_EQ(f.runs, 0) << show(c.args);
        EXPECT_NE(o.out.find(c.marker), std::string::npos) << show(c.args);
        EXPECT_NE(o.out.find(c.request), std::string::npos) << show(c.args);
        // __complete is a prefix of __completeNoDesc, so finding it does not tell the two scripts
        // apart. Rows with descriptions must also prove the longer word absent; the others stop
        // here.
        if (c.request == "__completeNoDesc") continue;
        EXPECT_EQ(o.out.find("__completeNoDesc"), std::string::npos) << show(c.args);
    }
}

// The usage block belongs to the command that met the fault: a bad word or flag after bash shows
// the usage of bash, not of completion. An unknown flag is reported ahead of an unknown shell, as
// completion --bogus tcsh shows.
TEST(CommandCompletionTest, CompletionCommandLineFaultsAreReported) {
    struct Case {
        std::vector<std::string> args;
        std::string text;
        std::string usageStart;
    } cases[] = {
        {{"completion", "tcsh"},
         "unknown command \"tcsh\" for \"scribreld completion\"",
         "Usage:\n  scribreld completion [command]\n"},
        {{"completion", "bash", "extra"},
         "unknown command \"extra\" for \"scribreld completion bash\"",
         "Usage:\n  scribreld completion bash [flags]\n"},
        {{"completion", "bash", "--bogus"},
         "unknown flag: --bogus",
         "Usage:\n  scribreld completion bash [flags]\n"},
        // The completion command reads the whole command line, the root's flags included.
        {{"--port", "1", "completion", "zsh"},
         "unknown flag: --port",
         "Usage:\n  scribreld completion [command]\n"},
        {{"completion", "--bogus", "tcsh"},
         "unknown flag: --bogus",
         "Usage:\n  scribreld completion [command]\n"},
    };
    for (const auto& c : cases) {
        RootFixture f;
        testing::Outcome o = f.exec(c.args);
        ASSERT_FALSE(o.ok) << show(c.args);
        EXPECT_EQ(o.error, c.text) << show(c.args);
        EXPECT_TRUE(o.err.starts_with("Error: " + c.text + "\n" + c.usageStart)) << o.err;
        EXPECT_TRUE(o.err.ends_with("\n\n")) << o.err;
        EXPECT_EQ(o.out, "") << show(c.args);
        EXPECT_EQ(f.runs, 0);
    }
}

}  // namespace
}  // namespace scribrel::cli
