// Shell completion for any root command.
//
// `<prog> completion <shell>` writes a script for bash, zsh, fish or
// powershell. Each script, on a completion request, runs
//   <prog> __complete <words after the program name up to the cursor> <word being completed>
// (or __completeNoDesc when descriptions are off) and turns the answer into
// the shell's candidates. The answer on standard output is one candidate per
// line, "value" or "value<TAB>description", then a line ":<directive>"; the
// directive's name goes to standard error as
//   Completion ended with directive: <name>
//
// The directive is a set of bit flags telling the script what to do beside
// (or instead of) offering the candidates:
//   0  Default        offer the candidates; with none, complete file names
//   1  Error          something went wrong: offer nothing
//   2  NoSpace        no space after the inserted candidate
//   4  NoFileComp     with no candidates, offer no file names either
//   8  FilterFileExt  the candidates are file extensions: offer files with those
//   16 FilterDirs     offer directory names only
//   32 KeepOrder      keep the candidates in the given order (no sorting)
// Names of a set are joined with ", " ("NoSpace, NoFileComp").
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace scribrel::cli {

class Command;

inline constexpr std::string_view kCompletionCommand = "completion";
inline constexpr std::string_view kCompleteRequest = "__complete";
inline constexpr std::string_view kCompleteRequestNoDesc = "__completeNoDesc";

enum Directive : unsigned {
    kDirectiveDefault = 0,
    kDirectiveError = 1,
    kDirectiveNoSpace = 2,
    kDirectiveNoFileComp = 4,
    kDirectiveFilterFileExt = 8,
    kDirectiveFilterDirs = 16,
    kDirectiveKeepOrder = 32,
};

// "Default", or the names of the set bits joined with ", ".
std::string directiveName(unsigned directive);

struct Candidate {
    std::string value;
    std::string description;
};

struct Completions {
    std::vector<Candidate> candidates;
    unsigned directive = kDirectiveDefault;
};

// The candidates for the last of words (the word being completed; none
// means an empty word), the words before it read as a command line of root
// after the program name.
Completions complete(Command& root, const std::vector<std::string>& words);

// The command behind `completion` and its four shell subcommands, for the
// program prog.
std::unique_ptr<Command> makeCompletionCommand(std::string_view prog);
// The hidden request command (kCompleteRequest or kCompleteRequestNoDesc).
std::unique_ptr<Command> makeCompleteRequestCommand(const std::string& name);

// The script for shell ("bash", "zsh", "fish", "powershell") completing the program prog.
std::string completionScript(std::string_view shell, std::string_view prog, bool descriptions);

}  // namespace scribrel::cli
