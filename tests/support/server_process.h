// A running scribreld for process-level tests: started in a fresh working
// directory on a free loopback port, ready once it accepts connections.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace scribrel::testing {

class ServerProcess {
public:
    // Starts the built binary with --port <free port> followed by extra args.
    explicit ServerProcess(std::vector<std::string> extraArgs = {});
    // The same with "NAME=value" settings added to its environment, in cwd
    // (its own fresh directory when empty).
    ServerProcess(std::vector<std::string> extraArgs, std::vector<std::string> env, std::string cwd);
    int port() const { return port_; }
    const TempDir& dir() const { return dir_; }
    Process& process() { return *process_; }
    // The log so far.
    std::string log() { return process_->err(); }

private:
    TempDir dir_;
    int port_;
    std::unique_ptr<Process> process_;
};

}  // namespace scribrel::testing
