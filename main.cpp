// scribreld: the back-end server of the Scribrel markdown editor. The one
// command, its three flags, the logger's configuration and the start of the
// server; the command-line machinery lives in cli/.
#include <csignal>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "logging/logger.h"
#include "server/server.h"

namespace {

using scribrel::logging::Level;

// Created at program initialisation, written to standard error; nothing is
// logged before the run function configures it.
scribrel::logging::Logger log(2);

std::string dataDir;
std::int64_t port = 0;
std::string host;

// The start-up sequence; positional arguments are not used.
void run(const scribrel::cli::Invocation&) {
    log.configure();
    log.setLevel(Level::Info);
    // A peer that closes mid-answer (or a closed log pipe) must fail that one
    // write with EPIPE, not end the whole process.
    std::signal(SIGPIPE, SIG_IGN);
    log.info("Starting server", {{"dataDir", dataDir}, {"host", host}, {"port", port}});
    auto* srv = scribrel::server::New(dataDir, host, port, &log);
    scribrel::Error err = srv->Start();
    if (!err.text().empty()) log.fatal("Server failed to start", {{"error", err}});
}

scribrel::cli::Command& makeRootCmd() {
    static scribrel::cli::Command cmd(
        "scribreld", "Scribrel Backend",
        "scribreld is the backend server of the Scribrel markdown editor, a JSON API over HTTP "
        "with CRUD operations for markdown files.",
        run);
    using scribrel::cli::ValueCompletion;
    cmd.flags()
        .addString(&dataDir, "data-dir", "./data", "Storage path for markdown files")
        .withValueCompletion(ValueCompletion::Dirs);
    cmd.flags().addInt64(&port, "port", 8080, "Server port").withValueCompletion(ValueCompletion::None);
    cmd.flags()
        .addString(&host, "host", "127.0.0.1", "Bind address")
        .withValueCompletion(ValueCompletion::None);
    // Positional arguments are ignored, so the shell offers no file names for them.
    cmd.argsCompletion = ValueCompletion::None;
    return cmd;
}

// Registered at program initialisation: the settings hold their defaults from here on.
scribrel::cli::Command& rootCmd = makeRootCmd();

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (auto r = rootCmd.execute(args, std::cout, std::cerr); !r) {
        std::cerr << r.error().text() << "\n";
        return 1;
    }
    return 0;
}
