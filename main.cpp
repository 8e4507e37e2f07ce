// scribreld: the back-end server of the Scribrel markdown editor. The logger's
// configuration and the start of the server; the command and its flags live
// in app/, the command-line machinery in cli/.
#include <malloc.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "app/root_command.h"
#include "fs/memory.h"
#include "logging/logger.h"
#include "server/server.h"

#ifdef SCRIBREL_COVERAGE
extern "C" void __gcov_dump();  // NOLINT(readability-identifier-naming): gcov's own
#endif

namespace {

using scribrel::logging::Level;

// Created at program initialisation, written to standard error; nothing is
// logged before the run function configures it.
scribrel::logging::Logger log(2);

scribrel::app::Settings settings;

// The start-up sequence; positional arguments are not used.
void run(const scribrel::cli::Invocation&) {
    log.configure();
    log.setLevel(Level::kInfo);
    // A peer that closes mid-answer (or a closed log pipe) must fail that one
    // write with EPIPE, not end the whole process.
    std::signal(SIGPIPE, SIG_IGN);
#ifdef SCRIBREL_COVERAGE
    // Coverage builds only: the tests end a server with SIGTERM there, and its
    // counters must reach the disk before it goes; it still ends by the signal.
    std::signal(SIGTERM, [](int) {
        __gcov_dump();
        std::signal(SIGTERM, SIG_DFL);
        std::raise(SIGTERM);
    });
#endif
    // Large blocks (documents, request bodies) get their own mappings and go
    // back to the system the moment they are freed. Left to itself, malloc
    // raises this threshold to the size of each large block freed, and from
    // then on keeps documents in its per-thread heaps, where their memory
    // stays long after the load has gone.
    // Blocks below the threshold come from malloc's heaps (every small
    // request's allocations, and the pieces of an answer made while it is
    // sent, a large document's among them: it is read and escaped a piece
    // at a time).
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(scribrel::fs::kOwnMappingFrom));
    log.info("Starting server",
             {{"dataDir", settings.dataDir}, {"host", settings.host}, {"port", settings.port}});
    // The server lives for the whole process.
    auto srv = scribrel::server::New(settings.dataDir, settings.host, settings.port, &log);
    scribrel::Result<void> served = srv->Start();
    if (!served) log.fatal("Server failed to start", {{"error", served.error()}});
}

// Registered at program initialisation: the settings hold their defaults from here on.
std::unique_ptr<scribrel::cli::Command> rootCmd = scribrel::app::makeRootCommand(settings, run);

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (auto r = rootCmd->execute(args, std::cout, std::cerr); !r) {
        std::cerr << r.error().text() << "\n";
        return 1;
    }
    return 0;
}
