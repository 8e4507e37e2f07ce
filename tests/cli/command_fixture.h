// scribreld's own root command, built fresh for each test with a run function
// that records the call, its outputs captured in strings.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/root_command.h"
#include "cli/command.h"

namespace scribrel::cli::testing {

inline const char kLong[] =
    "scribreld is the backend server of the Scribrel markdown editor, a JSON API over HTTP with CRUD "
    "operations for markdown files.";

// The usage block the root prints, byte for byte.
inline const char kUsage[] =
    "Usage:\n"
    "  scribreld [flags]\n"
    "\n"
    "Flags:\n"
    "      --data-dir string   Storage path for markdown files (default \"./data\")\n"
    "  -h, --help              help for scribreld\n"
    "      --host string       Bind address (default \"127.0.0.1\")\n"
    "      --port int          Server port (default 8080)\n";

struct Outcome {
    bool ok = false;
    std::string error;  // the returned error's text
    std::string out, err;
};

class RootFixture {
public:
    Outcome exec(const std::vector<std::string>& args) {
        std::ostringstream out, err;
        auto r = cmd->execute(args, out, err);
        return Outcome{static_cast<bool>(r), r ? std::string() : r.error().text(), out.str(), err.str()};
    }

    app::Settings settings;
    std::string& dataDir = settings.dataDir;
    std::string& host = settings.host;
    std::int64_t& port = settings.port;
    int runs = 0;
    std::vector<std::string> runArgs;
    std::unique_ptr<Command> cmd = app::makeRootCommand(settings, [this](const Invocation& inv) {
        ++runs;
        runArgs = inv.args;
    });
};

// Prints an argument list for failure messages.
inline std::string show(const std::vector<std::string>& args) {
    std::string s = "[";
    for (const auto& a : args) s += " '" + a + "'";
    return s + " ]";
}

}  // namespace scribrel::cli::testing
