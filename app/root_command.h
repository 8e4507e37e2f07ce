// scribreld's command line: the root command's texts and its three flags.
// main.cpp hands it the start-up to run; the command-line tests hand it one
// that records the call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/command.h"

namespace scribrel::app {

// Where the flags leave their values; the defaults are in place once the
// command is built.
struct Settings {
    std::string dataDir;
    std::int64_t port = 0;
    std::string host;
};

// The root command, with --data-dir, --port and --host bound to settings,
// which must outlive it; run is called when the command line asks for the
// server.
std::unique_ptr<cli::Command> makeRootCommand(Settings& settings, cli::RunFunc run);

}  // namespace scribrel::app
