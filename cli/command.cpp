/*
 * Routes an argument list to one command of a tree and renders the usage and help texts. execute
 * descends from the command it is called on: firstPositional finds the next word that is neither a
 * flag nor a flag's value, findCommand matches it to a child, and the word is cut out before the
 * next level looks. The command reached parses what is left with its own flags, and then an error,
 * the help text or its run function follows. Parents own their children, whose back pointers
 * supply the full path shown in messages.
 */
#include "cli/command.h"

#include <algorithm>
#include <ostream>

#include "cli/completion.h"
#include "text/quote.h"

namespace scribrel::cli {

Command::Command(std::string useLine, std::string shortText, std::string longText, RunFunc runFunc)
    : use(std::move(useLine)),
      shortDesc(std::move(shortText)),
      longDesc(std::move(longText)),
      run(std::move(runFunc)) {}

Command::~Command() = default;

// The child must not be null. The returned reference survives later additions, because the vector
// holds pointers and only those move when it grows.
Command& Command::addCommand(std::unique_ptr<Command> child) {
    child->parent_ = this;
    commands_.push_back(std::move(child));
    return *commands_.back();
}

// Sorts a list of pointers and leaves commands_ in the order of addition. builtins_ is not
// consulted, so the completion commands made on demand do not appear in help.
std::vector<const Command*> Command::visibleCommands() const {
    std::vector<const Command*> out;
    for (const auto& c : commands_) {
        if (!c->hidden) out.push_back(c.get());
    }
    std::sort(out.begin(), out.end(),
              [](const Command* a, const Command* b) { return a->name() < b->name(); });
    return out;
}

// A use line of "get NAME" gives "get"; without a space, find returns npos and substr takes the
// whole text.
std::string Command::name() const {
    return use.substr(0, use.find(' '));
}

std::string Command::commandPath() const {
    if (parent_ == nullptr) return name();
    return parent_->commandPath() + " " + name();
}

std::string Command::useLine() const {
    std::string line = parent_ == nullptr ? use : parent_->commandPath() + " " + use;
    // A use line that already places "[flags]" itself is left alone.
    if (!flags_.empty() && line.find("[flags]") == std::string::npos) line += " [flags]";
    return line;
}

std::string Command::usageString() const {
    std::vector<const Command*> children = visibleCommands();
    std::string out = "Usage:\n";
    if (run) out += "  " + useLine() + "\n";
    if (!children.empty()) out += "  " + commandPath() + " [command]\n";
    if (!children.empty()) {
        std::size_t width = 0;
        for (const Command* c : children) width = std::max(width, c->name().size());
        out += "\nAvailable Commands:\n";
        for (const Command* c : children) {
            // Pads names to a common column: beside a longest name of 7 letters, a 3-letter name
            // gets 7 - 3 + 2 = 6 spaces.
            out += "  " + c->name() + std::string(width - c->name().size() + 2, ' ') + c->shortDesc + "\n";
        }
    }
    if (!flags_.empty()) out += "\nFlags:\n" + flags_.usages();
    if (!children.empty()) {
        out += "\nUse \"" + commandPath() + " [command] --help\" for more information about a command.\n";
    }
    return out;
}

std::string Command::helpString() const {
    std::string desc = longDesc.empty() ? shortDesc : longDesc;
    // Trailing blanks are cut so that exactly one empty line separates the description from the
    // usage.
    while (!desc.empty() && (desc.back() == ' ' || desc.back() == '\n' || desc.back() == '\t'))
        desc.pop_back();
    std::string out;
    if (!desc.empty()) out = desc + "\n\n";
    return out + usageString();
}

// Real children are searched first, so they win over a built-in of the same name. Built-ins exist
// only on the root, are made when first asked for and are then kept, which keeps the returned
// pointer valid.
Command* Command::findCommand(std::string_view word) {
    for (const auto& c : commands_) {
        if (c->name() == word) return c.get();
    }
    if (parent_ != nullptr || !completionCommands) return nullptr;
    for (const auto& c : builtins_) {
        if (c->name() == word) return c.get();
    }
    std::unique_ptr<Command> made;
    if (word == kCompletionCommand) {
        made = makeCompletionCommand(name());
    } else if (word == kCompleteRequest || word == kCompleteRequestNoDesc) {
        made = makeCompleteRequestCommand(std::string(word));
    } else {
        return nullptr;
    }
    made->parent_ = this;
    builtins_.push_back(std::move(made));
    return builtins_.back().get();
}

// A command's own "help" flag is kept, and -h is added only if that letter is free. The first
// check also makes repeated calls harmless.
void Command::ensureHelpFlag() {
    if (flags_.lookup("help") != nullptr) return;
    Flag& f = flags_.addBool(&help_, "help", false, "help for " + name());
    if (flags_.lookupShorthand("h") == nullptr) f.withShorthand("h");
}

// Returns an index into args. With a non-boolean --port, "--port 80 get" gives 2, as 80 is skipped
// as the flag's value. A lone "-" or an empty string counts as positional, and nothing after "--"
// can choose a command.
std::optional<std::size_t> firstPositional(const Command& cmd, const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& s = args[i];
        if (s == "--") return std::nullopt;
        if (s.size() < 2 || s[0] != '-') return i;
        if (s[1] == '-') {
            // "--name value": the value is no positional argument.
            if (s.find('=') != std::string::npos) continue;
            const Flag* f = cmd.flags().lookup(std::string_view(s).substr(2));
            if (f != nullptr && !f->isBool()) ++i;
            continue;
        }
        if (s.starts_with("-test.")) continue;
        // "-x value" for a one-letter flag at the end of its group.
        std::string_view group = std::string_view(s).substr(1);
        // Walks a group letter by letter. With boolean v and non-boolean p, "-vp 80" skips 80,
        // while "-p80" carries its value within the word and skips nothing.
        while (!group.empty()) {
            std::string_view letter = group.substr(0, text::charLength(group));
            group.remove_prefix(letter.size());
            const Flag* f = cmd.flags().lookupShorthand(letter);
            if (f == nullptr || group.starts_with("=")) break;
            if (!f->isBool()) {
                if (group.empty()) ++i;
                break;
            }
        }
    }
    return std::nullopt;
}

Result<void> Command::execute(const std::vector<std::string>& argsIn, std::ostream& out, std::ostream& err) {
    Command* cmd = this;
    std::vector<std::string> args = argsIn;
    auto report = [&](const Command& c, const Error& e) -> Result<void> {
        err << "Error: " << e.text() << "\n" << c.usageString() << "\n";
        return Fail(e);
    };
    auto unknownCommand = [](const Command& c, const std::string& word) {
        return Error("unknown command " + text::quote(word) + " for " + text::quote(c.commandPath()));
    };

    // Route by the first positional argument, level by level.
    std::optional<std::string> unknownWord;
    // Flags typed before a child's word stay in args and are parsed by that child, not by the
    // parent. A command with parsesFlags off ends the descent and receives the remaining words
    // untouched.
    while (cmd->parsesFlags) {
        std::optional<std::size_t> at = firstPositional(*cmd, args);
        if (!at) break;
        Command* child = cmd->findCommand(args[*at]);
        if (child == nullptr) {
            // A command that only groups others has no use for the word.
            if (!cmd->run && !cmd->commands_.empty()) unknownWord = args[*at];
            break;
        }
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(*at));
        cmd = child;
    }

    if (!cmd->parsesFlags) {
        if (cmd->run) cmd->run(Invocation{*cmd, args, out, err});
        return {};
    }
    cmd->ensureHelpFlag();
    // Clears what an earlier execute on the same command may have left.
    cmd->help_ = false;
    std::vector<std::string> positional;
    // The first error wins, whether or not help was asked for around it.
    if (auto r = cmd->flags_.parse(args, positional); !r) return report(*cmd, r.error());
    if (unknownWord) return report(*cmd, unknownCommand(*cmd, *unknownWord));
    // A command without a run function shows its help and succeeds; past this point run is known
    // to be set.
    if (cmd->help_ || !cmd->run) {
        out << cmd->helpString();
        return {};
    }
    if (!cmd->acceptsArgs && !positional.empty()) return report(*cmd, unknownCommand(*cmd, positional[0]));
    cmd->run(Invocation{*cmd, positional, out, err});
    return {};
}

}  // namespace scribrel::cli
