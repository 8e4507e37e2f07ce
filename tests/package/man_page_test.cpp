// The installed man page against the help screen: every flag, its value
// type and its default named in both; the version the build carries.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/package/staged_install.h"
#include "tests/support/process.h"

namespace scribrel::testing {
namespace {

// The page rendered as text, lines unbroken and unhyphenated, every run of
// white space one space.
std::string renderedPage(const StagedInstall& stage) {
    Finished f = sh("gzip -dc " + shellQuote(stage / "usr/share/man/man1/scribreld.1.gz") +
                    " | groff -man -Tascii -rLL=4000n -rHY=0 -P-cbou");
    if (f.exitStatus != 0) throw std::runtime_error("rendering the man page failed: " + f.err);
    return std::regex_replace(f.out, std::regex("\\s+"), " ");
}

TEST(ManPageTest, NamesEveryFlagAndDefaultOfTheHelpScreen) {
    if (findProgram("groff").empty()) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
    StagedInstall stage;
    std::string page = renderedPage(stage);
    Finished help = run(SCRIBRELD_BINARY, {"--help"}, "/");
    ASSERT_EQ(help.exitStatus, 0);

    // "  -h, --help   help for scribreld", "      --port int   Server port (default 8080)"
    std::regex flagLine(R"(^ +(-\w, )?(--[\w-]+)( \w+)? {2,}.*?( \(default .*\))?$)");
    std::set<std::string> helpFlags;
    std::size_t start = help.out.find("Flags:\n");
    ASSERT_NE(start, std::string::npos) << help.out;
    std::istringstream in(help.out.substr(start));
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, flagLine)) continue;
        std::string name = m[2];
        helpFlags.insert(name);
        // The flag as the page's list of options writes it: "-h, --help", "--port int".
        std::string entry = m[1].str() + name + m[3].str();
        EXPECT_NE(page.find(" " + entry + " "), std::string::npos) << entry;
        if (m[4].matched) {
            std::string dflt = m[4].str().substr(1);
            std::size_t at = page.find(" " + entry + " ");
            std::size_t next = page.find(" --", at + entry.size() + 1);
            EXPECT_NE(page.substr(at, next - at).find(dflt), std::string::npos) << entry << " " << dflt;
        }
    }
    ASSERT_TRUE(helpFlags.contains("--help")) << help.out;

    // The page's list of options holds no flag that the program does not know.
    std::size_t from = page.find(" OPTIONS "), to = page.find(" COMMANDS ");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << page;
    std::string options = page.substr(from, to - from);
    std::set<std::string> pageFlags;
    std::regex flagWord(R"((?:^|[ (\[])(--[a-z][\w-]*))");
    for (auto it = std::sregex_iterator(options.begin(), options.end(), flagWord);
         it != std::sregex_iterator(); ++it)
        pageFlags.insert((*it)[1]);
    EXPECT_EQ(pageFlags, helpFlags);

    EXPECT_NE(page.find(std::string("scribreld ") + SCRIBREL_VERSION), std::string::npos) << "version";
    for (const char* section :
         {" NAME ", " SYNOPSIS ", " OPTIONS ", " EXIT STATUS ", " FILES ", " HTTP API ", " EXAMPLES "})
        EXPECT_NE(page.find(section), std::string::npos) << section;
}

}  // namespace
}  // namespace scribrel::testing
