/*
 * Builds the root command in two steps: its texts and the run callback go in at construction, then
 * each flag is registered with its target field, default and completion hint.
 */
#include "app/root_command.h"

#include <utility>

namespace scribrel::app {

std::unique_ptr<cli::Command> makeRootCommand(Settings& settings, cli::RunFunc run) {
    auto cmd = std::make_unique<cli::Command>(
        "scribreld", "Scribrel Backend",
        "scribreld is the backend server of the Scribrel markdown editor, a JSON API over HTTP "
        "with CRUD operations for markdown files.",
        std::move(run));
    using cli::ValueCompletion;
    // withValueCompletion acts on the flag that the add call just returned, so each hint has to
    // stay chained to its own flag.
    cmd->flags()
        .addString(&settings.dataDir, "data-dir", "./data", "Storage path for markdown files")
        .withValueCompletion(ValueCompletion::kDirs);
    cmd->flags()
        .addInt64(&settings.port, "port", 8080, "Server port")
        .withValueCompletion(ValueCompletion::kNone);
    cmd->flags()
        .addString(&settings.host, "host", "127.0.0.1", "Bind address")
        .withValueCompletion(ValueCompletion::kNone);
    // Positional arguments are ignored, so the shell offers no file names for them.
    cmd->argsCompletion = ValueCompletion::kNone;
    return cmd;
}

}  // namespace scribrel::app
