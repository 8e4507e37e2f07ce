// Typed flags and their parsing: string, signed 64-bit integer and boolean
// flags bound to variables, long names written --name, optional one-letter
// forms written -x. A flag set parses an argument list left to right, keeps
// the arguments that are not flags, and stops at the first error.
//
//   cli::FlagSet flags;
//   flags.addInt64(&port, "port", 8080, "Server port");
//   flags.parse({"--port", "0x1F90", "notes"}, positional);  // port 8080, positional {"notes"}
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/result.h"

namespace scribrel::cli {

// What a shell should offer for a flag's value (or a command's positional
// arguments) when completing.
enum class ValueCompletion {
    kFiles,  // any file (the shell's own default)
    kDirs,   // directories only
    kNone,   // nothing: the value is free text
};

class Flag {
public:
    using Target = std::variant<std::string*, std::int64_t*, bool*>;

    Flag(std::string name, Target target, std::string usage);

    const std::string& name() const { return name_; }
    // The one-letter form ("" for none), one character.
    const std::string& shorthand() const { return shorthand_; }
    const std::string& usage() const { return usage_; }
    bool isBool() const { return std::holds_alternative<bool*>(target_); }
    // "string", "int", or "" for a boolean flag.
    std::string_view typeWord() const;
    // The registered default as the help screen shows it, and whether it is
    // the zero value of the type (then the help screen does not show it).
    const std::string& defaultText() const { return defaultText_; }
    bool defaultIsZero() const { return defaultIsZero_; }
    // Whether the flag was set by the last parse.
    bool changed() const { return changed_; }

    // Parses value by the flag's type and stores it; on failure the error
    // reads: invalid argument "<value>" for "--name" flag: <reason>.
    Result<void> set(std::string_view value);

    // "--name", or "-x, --name" for a flag with a one-letter form.
    std::string displayName() const;

    Flag& withShorthand(std::string letter);
    Flag& withValueCompletion(ValueCompletion c) {
        completion_ = c;
        return *this;
    }
    // Files with one of these extensions (without dot) are offered for the value.
    Flag& withFileExtensions(std::vector<std::string> extensions) {
        extensions_ = std::move(extensions);
        completion_ = ValueCompletion::kFiles;
        return *this;
    }
    ValueCompletion valueCompletion() const { return completion_; }
    const std::vector<std::string>& fileExtensions() const { return extensions_; }

private:
    friend class FlagSet;
    void recordDefault();

    std::string name_;
    std::string shorthand_;
    Target target_;
    std::string usage_;
    std::string defaultText_;
    bool defaultIsZero_ = true;
    bool changed_ = false;
    ValueCompletion completion_ = ValueCompletion::kFiles;
    std::vector<std::string> extensions_;
};

class FlagSet {
public:
    // Each registration stores the default in the target at once.
    Flag& addString(std::string* target, std::string name, std::string value, std::string usage);
    Flag& addInt64(std::int64_t* target, std::string name, std::int64_t value, std::string usage);
    Flag& addBool(bool* target, std::string name, bool value, std::string usage);

    Flag* lookup(std::string_view name) const;
    Flag* lookupShorthand(std::string_view letter) const;
    bool empty() const { return flags_.empty(); }
    // The flags in ascending byte order of their names.
    std::vector<Flag*> sorted() const;

    // Parses args from left to right, assigning each value as it comes;
    // arguments that are not flags are appended to positional. "--" ends
    // the flags; "" and "-" are positional; an argument that starts with
    // "-test." is skipped. Returns the first error, with its text:
    //   unknown flag: --name
    //   unknown shorthand flag: 'x' in -xyz
    //   flag needs an argument: --name      ('x' in -x for a one-letter form)
    //   bad flag syntax: ---name
    //   invalid argument "v" for "--name" flag: <reason>
    Result<void> parse(const std::vector<std::string>& args, std::vector<std::string>& positional);

    // The flag lines of the usage block, each ended by a line feed: left part
    // ("  -x, --name type" or "      --name type"), padding so that every
    // description starts three columns after the longest left part, the
    // description, and " (default ...)" when the default is not the zero value.
    std::string usages() const;

private:
    Flag& add(std::unique_ptr<Flag> flag);
    std::vector<std::unique_ptr<Flag>> flags_;
};

}  // namespace scribrel::cli
