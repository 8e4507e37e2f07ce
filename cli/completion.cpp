/*
 * Answers a shell's completion requests and builds the commands that carry them. A generated
 * script runs the hidden request command, whose run function climbs to the root, hands the
 * unparsed words to complete and prints the candidates followed by the directive. complete first
 * replays the finished words to learn which command is current, which of its flags are given and
 * whether a flag still waits for its value; only then does it look at the word being completed. It
 * may add help flags to the commands it passes, so it needs a non-const root.
 */
#include "cli/completion.h"

#include <array>
#include <ostream>

#include "cli/command.h"
#include "text/quote.h"

namespace scribrel::cli {

namespace {

// A command without a parent is its own root, so the request command must be attached to the tree
// before it runs.
Command& rootOf(Command& c) {
    Command* r = &c;
    while (r->parent() != nullptr) r = r->parent();
    return *r;
}

// A command with no run function or with acceptsArgs off takes no positional arguments, so file
// names are suppressed whatever argsCompletion says; its default is kFiles.
unsigned argsDirective(const Command& cmd) {
    if (!cmd.run || !cmd.acceptsArgs) return kDirectiveNoFileComp;
    switch (cmd.argsCompletion) {
        case ValueCompletion::kDirs:
            return kDirectiveFilterDirs;
        case ValueCompletion::kNone:
            return kDirectiveNoFileComp;
        case ValueCompletion::kFiles:
            break;
    }
    return kDirectiveDefault;
}

// kFiles without extensions leaves Default and no candidates, which makes the scripts complete
// file names. With the extensions yaml and yml the candidates are those two strings and the
// directive is 8: the script filters by them and does not insert them.
Completions valueCompletions(const Flag& flag) {
    Completions c;
    switch (flag.valueCompletion()) {
        case ValueCompletion::kDirs:
            c.directive = kDirectiveFilterDirs;
            break;
        case ValueCompletion::kNone:
            c.directive = kDirectiveNoFileComp;
            break;
        case ValueCompletion::kFiles:
            if (!flag.fileExtensions().empty()) {
                for (const auto& ext : flag.fileExtensions()) c.candidates.push_back({ext, ""});
                c.directive = kDirectiveFilterFileExt;
            }
            break;
    }
    return c;
}

// Compares addresses, not names, so v must point at the same Flag or Command objects that f comes
// from.
template <class T>
bool contains(const std::vector<const T*>& v, const T* f) {
    for (const T* x : v) {
        if (x == f) return true;
    }
    return false;
}

// Keeps the answer at one candidate per line: a line feed inside a description would make its
// second line look like another candidate. Without a line feed, find gives npos and substr returns
// the whole string.
std::string firstLine(const std::string& s) {
    return s.substr(0, s.find('\n'));
}

}  // namespace

std::string directiveName(unsigned directive) {
    static const std::array<const char*, 6> kNames = {"Error",         "NoSpace",    "NoFileComp",
                                                      "FilterFileExt", "FilterDirs", "KeepOrder"};
    if (directive == 0) return "Default";
    std::string out;
    // Bit n belongs to kNames[n], so the array must keep the order of the Directive values.
    // Example: 6 has bits 1 and 2 set and gives "NoSpace, NoFileComp".
    for (std::size_t bit = 0; bit < kNames.size(); ++bit) {
        if ((directive & (1u << bit)) == 0) continue;
        if (!out.empty()) out += ", ";
        out += kNames[bit];
    }
    return out;
}

Completions complete(Command& root, const std::vector<std::string>& words) {
    std::string cur = words.empty() ? std::string() : words.back();
    // The empty case is kept apart because size() - 1 would wrap around to a huge count.
    std::size_t before = words.empty() ? 0 : words.size() - 1;

    Command* cmd = &root;
    cmd->ensureHelpFlag();
    bool afterDashes = false;
    bool canRoute = true;           // no positional argument of cmd seen yet
    const Flag* pending = nullptr;  // a flag whose value is the next word
    std::vector<const Flag*> given;

    // Read the finished words the way execute would, without failing on anything.
    for (std::size_t i = 0; i < before; ++i) {
        const std::string& s = words[i];
        // Comes before the other tests because a flag's value may look like anything: in
        // "--data-dir -- x" the "--" is the value and does not end the flags.
        if (pending != nullptr) {
            pending = nullptr;
            continue;
        }
        if (afterDashes) continue;
        if (s == "--") {
            afterDashes = true;
            continue;
        }
        // A lone "-" is too short to be a flag and is read as a positional argument.
        if (s.size() >= 2 && s[0] == '-') {
            if (s[1] == '-') {
                // In "--port=80" eq is 6, so the name is the 4 characters from index 2. Without
                // '=' npos takes the rest of the word.
                std::size_t eq = s.find('=');
                const Flag* f =
                    cmd->flags().lookup(std::string_view(s).substr(2, eq == std::string::npos ? eq : eq - 2));
                // An unknown flag is passed over, and the word after it is read on its own, not as
                // the flag's value.
                if (f == nullptr) continue;
                given.push_back(f);
                if (eq == std::string::npos && !f->isBool()) pending = f;
            } else if (!s.starts_with("-test.")) {
                std::string_view group = std::string_view(s).substr(1);
                // Reads a group of one-letter flags. With v boolean and p taking a value, "-vp80"
                // gives both and ends at p, whose value is "80"; "-vp" leaves p pending, so the
                // next word is its value.
                while (!group.empty()) {
                    std::string_view letter = group.substr(0, text::charLength(group));
                    group.remove_prefix(letter.size());
                    const Flag* f = cmd->flags().lookupShorthand(letter);
                    if (f == nullptr) break;
                    given.push_back(f);
                    if (group.starts_with("=")) break;
                    if (!f->isBool()) {
                        if (group.empty()) pending = f;
                        break;
                    }
                }
            }
            continue;
        }
        if (canRoute && cmd->parsesFlags) {
            Command* child = cmd->findCommand(s);
            // A hidden child, or one that doesn't parse flags, is not entered; its name then
            // counts as a positional argument and ends routing.
            if (child != nullptr && !child->hidden && child->parsesFlags) {
                cmd = child;
                cmd->ensureHelpFlag();
                // Flags are looked up in the current command's own set, so the parent's flags have
                // no place in the child's list. canRoute stays true, which lets nested subcommands
                // be followed.
                given.clear();
                continue;
            }
        }
        canRoute = false;
    }

    // Tested before the dash check below, so a word starting with '-' is still completed as the
    // value of the waiting flag.
    if (pending != nullptr) return valueCompletions(*pending);

    Completions out;
    if (!afterDashes && cur.starts_with("-")) {
        std::size_t eq = cur.find('=');
        if (cur.starts_with("--") && eq != std::string::npos) {
            // --name=<value>
            const Flag* f = cmd->flags().lookup(std::string_view(cur).substr(2, eq - 2));
            if (f != nullptr && !f->isBool()) return valueCompletions(*f);
            out.directive = kDirectiveNoFileComp;
            return out;
        }
        for (const Flag* f : cmd->flags().sorted()) {
            // A flag already on the line is not offered a second time.
            if (contains(given, f)) continue;
            std::string longForm = "--" + f->name();
            if (longForm.starts_with(cur)) out.candidates.push_back({longForm, f->usage()});
            // A lone dash offers the one-letter forms too.
            if (cur == "-" && !f->shorthand().empty())
                out.candidates.push_back({"-" + f->shorthand(), f->usage()});
        }
        out.directive = kDirectiveNoFileComp;
        return out;
    }

    if (canRoute && !afterDashes) {
        std::vector<const Command*> children = cmd->visibleCommands();
        // The built-in completion command is offered beside the root's own.
        if (cmd->parent() == nullptr) {
            // findCommand can return a child of the root that is already listed; the contains test
            // keeps it from appearing twice.
            if (const Command* c = cmd->findCommand(kCompletionCommand);
                c != nullptr && !contains(children, c)) {
                children.push_back(c);
            }
        }
        for (const Command* c : children) {
            if (c->name().starts_with(cur)) out.candidates.push_back({c->name(), c->shortDesc});
        }
    }
    // Set even when subcommands were found: the scripts turn to file names under Default only when
    // no candidate is left.
    out.directive = argsDirective(*cmd);
    return out;
}

std::unique_ptr<Command> makeCompleteRequestCommand(const std::string& name) {
    bool descriptions = name != kCompleteRequestNoDesc;
    auto cmd = std::make_unique<Command>(name + " [command-line]",
                                         "Request shell completion candidates for the given command line");
    cmd->hidden = true;
    // The arguments are another command line, such as "serve --da"; parsing them here would treat
    // its flags as flags of this command.
    cmd->parsesFlags = false;
    cmd->run = [descriptions](const Invocation& inv) {
        Completions c = complete(rootOf(inv.command), inv.args);
        for (const Candidate& cand : c.candidates) {
            inv.out << cand.value;
            if (descriptions && !cand.description.empty()) inv.out << '\t' << firstLine(cand.description);
            inv.out << '\n';
        }
        // Must be the last line on standard output, since the scripts take the directive from
        // there and give up when it doesn't match. The name below goes to err, which they discard.
        inv.out << ':' << c.directive << '\n';
        inv.err << "Completion ended with directive: " << directiveName(c.directive) << '\n';
    };
    return cmd;
}

namespace {

// Any shell other than bash, zsh and fish gets the powershell text.
std::string shellHelp(std::string_view shell, const std::string& prog) {
    const std::string& p = prog;
    if (shell == "bash") {
        return "Generate the autocompletion script for the bash shell.\n\n"
               "The script needs no other completion package.\n\n"
               "To load completions in the current shell session:\n\n"
               "\tsource <(" +
               p +
               " completion bash)\n\n"
               "To load completions for every new session, add that line to ~/.bashrc, or save the script\n"
               "where bash-completion finds it:\n\n"
               "\t" +
               p + " completion bash > ~/.local/share/bash-completion/completions/" + p + "\n";
    }
    if (shell == "zsh") {
        return "Generate the autocompletion script for the zsh shell.\n\n"
               "The completion system must be enabled (autoload -U compinit; compinit).\n\n"
               "To load completions in the current shell session:\n\n"
               "\tsource <(" +
               p +
               " completion zsh)\n\n"
               "To load completions for every new session, save the script as _" +
               p +
               " in a directory\n"
               "of $fpath, for example:\n\n"
               "\t" +
               p + " completion zsh > \"${fpath[1]}/_" + p + "\"\n";
    }
    if (shell == "fish") {
        return "Generate the autocompletion script for the fish shell.\n\n"
               "To load completions in the current shell session:\n\n"
               "\t" +
               p +
               " completion fish | source\n\n"
               "To load completions for every new session, execute once:\n\n"
               "\t" +
               p + " completion fish > ~/.config/fish/completions/" + p + ".fish\n";
    }
    return "Generate the autocompletion script for powershell.\n\n"
           "To load completions in the current shell session:\n\n"
           "\t" +
           p +
           " completion powershell | Out-String | Invoke-Expression\n\n"
           "To load completions for every new session, add that line to your powershell profile.\n";
}

}  // namespace

std::unique_ptr<Command> makeCompletionCommand(std::string_view prog) {
    std::string p(prog);
    auto cmd = std::make_unique<Command>(
        std::string(kCompletionCommand), "Generate the autocompletion script for the specified shell",
        "Generate the autocompletion script for " + p + " for the specified shell.\n" + "Run \"" + p +
            " completion <shell> --help\" to see how to load the script in that shell.");
    // The names are string literals, so the pointer captured by the run function below stays valid
    // for the whole program.
    for (const char* shell : {"bash", "fish", "powershell", "zsh"}) {
        auto sub = std::make_unique<Command>(
            shell, std::string("Generate the autocompletion script for ") + shell, shellHelp(shell, p));
        // The flag is given only a raw pointer; the shared_ptr captured by run keeps the bool
        // alive. Replacing run would drop that owner while the flag still points at it.
        auto noDescriptions = std::make_shared<bool>(false);
        sub->flags().addBool(noDescriptions.get(), "no-descriptions", false,
                             "disable completion descriptions");
        // Makes argsDirective answer NoFileComp, so no file names are offered after the shell's
        // name.
        sub->acceptsArgs = false;
        sub->run = [noDescriptions, shell](const Invocation& inv) {
            inv.out << completionScript(shell, rootOf(inv.command).name(), !*noDescriptions);
        };
        cmd->addCommand(std::move(sub));
    }
    return cmd;
}

}  // namespace scribrel::cli
