// A root command shaped like scribreld's (the same flags, defaults and
// texts), built fresh for each test, with its outputs captured in strings.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"

namespace scribrel::cli::testing {

inline const char kLong[] = "A test server with CRUD operations for markdown files.";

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
    RootFixture() {
        cmd.flags()
            .addString(&dataDir, "data-dir", "./data", "Storage path for markdown files")
            .withValueCompletion(ValueCompletion::Dirs);
        cmd.flags().addInt64(&port, "port", 8080, "Server port").withValueCompletion(ValueCompletion::None);
        cmd.flags()
            .addString(&host, "host", "127.0.0.1", "Bind address")
            .withValueCompletion(ValueCompletion::None);
        cmd.argsCompletion = ValueCompletion::None;
    }

    Outcome exec(const std::vector<std::string>& args) {
        std::ostringstream out, err;
        auto r = cmd.execute(args, out, err);
        return Outcome{static_cast<bool>(r), r ? std::string() : r.error().text(), out.str(), err.str()};
    }

    std::string dataDir, host;
    std::int64_t port = 0;
    int runs = 0;
    std::vector<std::string> runArgs;
    Command cmd{"scribreld", "Scribrel Backend", kLong, [this](const Invocation& inv) {
                    ++runs;
                    runArgs = inv.args;
                }};
};

// Prints an argument list for failure messages.
inline std::string show(const std::vector<std::string>& args) {
    std::string s = "[";
    for (const auto& a : args) s += " '" + a + "'";
    return s + " ]";
}

}  // namespace scribrel::cli::testing
