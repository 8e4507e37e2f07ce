// A command of the command line: its name and descriptions, its flags, its
// run function and any subcommands. Executing the root command with the
// process arguments routes to a subcommand by the first positional argument,
// adds the help flag, parses the flags, and then prints the help screen or
// calls the run function.
//
//   cli::Command root("scribreld", "Short text", "Long text.", run);
//   root.flags().addString(&dataDir, "data-dir", "./data", "Storage path");
//   if (auto r = root.execute(args, std::cout, std::cerr); !r) { ... exit 1 }
//
// On an error (an undefined flag, a rejected value, an unknown subcommand)
// execute writes to err "Error: <text>", the usage block and an empty line,
// and returns the error; the caller decides how the process ends.
//
// Shell completion is built in: on the root, a first positional argument
// "completion" (scripts for bash, zsh, fish and powershell) or the hidden
// "__complete" / "__completeNoDesc" (the request the scripts make) routes to
// those commands; they appear on no help screen (see cli/completion.h).
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flag.h"
#include "error/result.h"

namespace scribrel::cli {

class Command;

// What a run function is given.
struct Invocation {
    Command& command;
    const std::vector<std::string>& args;  // the positional arguments
    std::ostream& out;
    std::ostream& err;
};

using RunFunc = std::function<void(const Invocation&)>;

class Command {
public:
    // use: the name, optionally followed by an argument synopsis.
    Command(std::string use, std::string shortDesc, std::string longDesc = {}, RunFunc run = {});
    ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    std::string use;
    std::string shortDesc;
    std::string longDesc;
    RunFunc run;          // a command without one prints its help
    bool hidden = false;  // listed on no help screen, offered by no completion
    bool acceptsArgs = true;
    bool parsesFlags = true;  // false: every argument goes to run untouched
    // Root only: offer the built-in completion commands.
    bool completionCommands = true;
    // What the shell offers for a positional argument of this command.
    ValueCompletion argsCompletion = ValueCompletion::kFiles;

    FlagSet& flags() { return flags_; }
    const FlagSet& flags() const { return flags_; }

    Command& addCommand(std::unique_ptr<Command> child);
    const std::vector<std::unique_ptr<Command>>& commands() const { return commands_; }
    // The children that help screens list and completion offers, by name.
    std::vector<const Command*> visibleCommands() const;
    Command* parent() const { return parent_; }

    // The first word of use.
    std::string name() const;
    // The names from the root down, separated by spaces.
    std::string commandPath() const;
    // "scribreld [flags]": the parent's path, use, and " [flags]" when the command has flags.
    std::string useLine() const;

    // The usage block: Usage, Available Commands, Flags; ends with one line feed.
    std::string usageString() const;
    // The long (or short) description, an empty line, the usage block.
    std::string helpString() const;

    // args: the process arguments after the program name. Help goes to out;
    // errors, their usage block and completion diagnostics to err.
    Result<void> execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

    // The subcommand the word names, with the built-in completion commands
    // on the root; nullptr when none.
    Command* findCommand(std::string_view word);
    // Adds "--help"/"-h" ("help for <name>") unless a help flag exists.
    void ensureHelpFlag();

private:
    FlagSet flags_;
    std::vector<std::unique_ptr<Command>> commands_;
    // The completion commands, made when a command line asks for one.
    std::vector<std::unique_ptr<Command>> builtins_;
    Command* parent_ = nullptr;
    bool help_ = false;
};

// The index of the first positional argument of args for cmd's flags,
// skipping the values of flags that take one; none when "--" comes first.
std::optional<std::size_t> firstPositional(const Command& cmd, const std::vector<std::string>& args);

}  // namespace scribrel::cli
