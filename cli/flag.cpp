/*
 * Binds flags to variables owned by the caller and fills them from an argument list. Registration
 * writes the default through the target pointer and records its text, so the help screen still
 * shows the default after parsing has overwritten the variable. Parsing finds a flag by long name
 * or letter, works out which text is its value and passes that to the flag, which converts and
 * stores it. The set owns the flags but not the targets, so the targets must outlive their use
 * through it.
 */
#include "cli/flag.h"

#include <algorithm>

#include "cli/value_parse.h"
#include "text/quote.h"

namespace scribrel::cli {

Flag::Flag(std::string name, Target target, std::string usage)
    : name_(std::move(name)), target_(target), usage_(std::move(usage)) {}

std::string_view Flag::typeWord() const {
    if (std::holds_alternative<std::string*>(target_)) return "string";
    if (std::holds_alternative<std::int64_t*>(target_)) return "int";
    return "";
}

// Reads the default back through the target, so it has to run after the target is initialized and
// before any value is set.
void Flag::recordDefault() {
    if (auto* s = std::get_if<std::string*>(&target_)) {
        defaultText_ = text::quote(**s);
        defaultIsZero_ = (*s)->empty();
    } else if (auto* i = std::get_if<std::int64_t*>(&target_)) {
        defaultText_ = std::to_string(**i);
        defaultIsZero_ = **i == 0;
    } else {
        bool b = *std::get<bool*>(target_);
        defaultText_ = b ? "true" : "false";
        defaultIsZero_ = !b;
    }
}

std::string Flag::displayName() const {
    if (shorthand_.empty()) return "--" + name_;
    return "-" + shorthand_ + ", --" + name_;
}

Flag& Flag::withShorthand(std::string letter) {
    shorthand_ = std::move(letter);
    return *this;
}

Result<void> Flag::set(std::string_view value) {
    // The reason comes from the value parser: "abc" for an integer flag with the letter p gives:
    // invalid argument "abc" for "-p, --port" flag: parsing "abc": invalid syntax.
    auto invalid = [&](const Error& reason) {
        return Fail(Error("invalid argument " + text::quote(value) + " for " + text::quote(displayName()) +
                          " flag: " + reason.text()));
    };
    if (auto* s = std::get_if<std::string*>(&target_)) {
        (*s)->assign(value);
    } else if (auto* i = std::get_if<std::int64_t*>(&target_)) {
        auto n = parseInt64(value);
        if (!n) return invalid(n.error());
        **i = *n;
    } else {
        auto b = parseBool(value);
        if (!b) return invalid(b.error());
        *std::get<bool*>(target_) = *b;
    }
    // Reached only after a successful conversion; a rejected value leaves the target and this mark
    // as they were.
    changed_ = true;
    return {};
}

// The returned reference survives later registrations: when the vector grows it moves the
// pointers, not the flags, so chained calls such as withShorthand stay valid.
Flag& FlagSet::add(std::unique_ptr<Flag> flag) {
    flag->recordDefault();
    flags_.push_back(std::move(flag));
    return *flags_.back();
}

// The default must be in the target before add runs, because recordDefault reads it from there.
Flag& FlagSet::addString(std::string* target, std::string name, std::string value, std::string usage) {
    *target = std::move(value);
    return add(std::make_unique<Flag>(std::move(name), target, std::move(usage)));
}

Flag& FlagSet::addInt64(std::int64_t* target, std::string name, std::int64_t value, std::string usage) {
    *target = value;
    return add(std::make_unique<Flag>(std::move(name), target, std::move(usage)));
}

Flag& FlagSet::addBool(bool* target, std::string name, bool value, std::string usage) {
    *target = value;
    return add(std::make_unique<Flag>(std::move(name), target, std::move(usage)));
}

Flag* FlagSet::lookup(std::string_view name) const {
    for (const auto& f : flags_) {
        if (f->name() == name) return f.get();
    }
    return nullptr;
}

Flag* FlagSet::lookupShorthand(std::string_view letter) const {
    // An empty shorthand means the flag has none, so an empty letter would otherwise match the
    // first such flag.
    if (letter.empty()) return nullptr;
    for (const auto& f : flags_) {
        if (f->shorthand() == letter) return f.get();
    }
    return nullptr;
}

std::vector<Flag*> FlagSet::sorted() const {
    std::vector<Flag*> out;
    for (const auto& f : flags_) out.push_back(f.get());
    std::sort(out.begin(), out.end(), [](const Flag* a, const Flag* b) { return a->name() < b->name(); });
    return out;
}

Result<void> FlagSet::parse(const std::vector<std::string>& args, std::vector<std::string>& positional) {
    // Only the marks are reset; a target not named in args keeps the value it had before this
    // call.
    for (const auto& f : flags_) f->changed_ = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& s = args[i];
        if (s.size() < 2 || s[0] != '-') {
            positional.push_back(s);
            continue;
        }
        if (s == "--") {
            positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                              args.end());
            return {};
        }
        if (s[1] == '-') {
            std::string_view name = std::string_view(s).substr(2);
            // A lone "--" was handled above, so name holds at least one character here.
            if (name[0] == '-' || name[0] == '=') return Fail(Error("bad flag syntax: " + s));
            // Only the first '=' separates: "--a=b=c" gives a the value "b=c". Without one, eq is
            // npos and substr takes the whole name.
            std::size_t eq = name.find('=');
            std::string_view flagName = name.substr(0, eq);
            Flag* flag = lookup(flagName);
            if (flag == nullptr) return Fail(Error("unknown flag: --" + std::string(flagName)));
            std::string_view value;
            if (eq != std::string_view::npos) {
                value = name.substr(eq + 1);
            } else if (flag->isBool()) {
                // A boolean never takes the next argument: "--v false" sets v to true and leaves
                // "false" as a positional.
                value = "true";
            } else if (i + 1 < args.size()) {
                // The next argument is the value, verbatim, even when it starts with a dash.
                value = args[++i];
            } else {
                return Fail(Error("flag needs an argument: " + s));
            }
            if (auto r = flag->set(value); !r) return r;
            continue;
        }
        // Arguments of test runners (-test.v and the like) pass by untouched.
        if (s.starts_with("-test.")) continue;
        // A group of one-letter flags: -abc, -x=value, -xvalue, -x value.
        std::string_view group = std::string_view(s).substr(1);
        // Each round handles one letter. With v boolean and p an integer, "-vp80" sets v to true,
        // continues with "p80", gives p the value "80" and ends because rest was emptied.
        while (!group.empty()) {
            std::string_view letter = group.substr(0, text::charLength(group));
            std::string_view rest = group.substr(letter.size());
            Flag* flag = lookupShorthand(letter);
            if (flag == nullptr) {
                // group has already lost the letters handled before, so "-vq" with q unknown is
                // reported as 'q' in -q.
                return Fail(Error("unknown shorthand flag: " + text::quoteChar(letter) + " in -" +
                                  std::string(group)));
            }
            std::string_view value;
            // Tested before the boolean case so that "-v=false" can switch a boolean off.
            if (!rest.empty() && rest[0] == '=') {
                value = rest.substr(1);
                rest = {};
            } else if (flag->isBool()) {
                value = "true";
            } else if (!rest.empty()) {
                value = rest;
                rest = {};
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return Fail(Error("flag needs an argument: " + text::quoteChar(letter) + " in -" +
                                  std::string(group)));
            }
            // Values stored before the failing one stay in their targets.
            if (auto r = flag->set(value); !r) return r;
            group = rest;
        }
    }
    return {};
}

std::string FlagSet::usages() const {
    std::vector<Flag*> flags = sorted();
    std::vector<std::string> left;
    std::size_t width = 0;
    for (const Flag* f : flags) {
        std::string l =
            f->shorthand().empty() ? "      --" + f->name() : "  -" + f->shorthand() + ", --" + f->name();
        if (!f->isBool()) {
            l += ' ';
            l += f->typeWord();
        }
        // Widths count characters, not bytes, so non-ASCII names still line up.
        width = std::max(width, text::charCount(l));
        left.push_back(std::move(l));
    }
    std::string out;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        out += left[i];
        // With left parts of 16 and 15 characters, width is 16 and the padding is 3 and 4 spaces.
        out.append(width - text::charCount(left[i]) + 3, ' ');
        out += flags[i]->usage();
        if (!flags[i]->defaultIsZero()) out += " (default " + flags[i]->defaultText() + ")";
        out += '\n';
    }
    return out;
}

}  // namespace scribrel::cli
