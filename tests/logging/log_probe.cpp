// A small program around the logger for the process-level tests: the form
// choice by the terminal test on standard error, and fatal lines.
//   log_probe stderr|stdout|pty|once|fatal|fatal-silenced|closed-stdout
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "logging/logger.h"

using scribrel::Error;
using scribrel::logging::Level;
using scribrel::logging::Logger;

namespace {

void startup(Logger& log) {
    log.configure();
    log.setLevel(Level::kInfo);
    log.info("Starting server", {{"dataDir", "./data"}, {"host", "127.0.0.1"}, {"port", 8080}});
}

// Copies what the pty holds to standard output.
void drain(int master) {
    char buf[4096];
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 200) > 0) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        if (write(1, buf, static_cast<size_t>(n)) != n) break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "stderr") {
        Logger log;
        startup(log);
    } else if (mode == "stdout") {
        // Written to standard output, formed by what standard error is.
        Logger log(1);
        startup(log);
    } else if (mode == "pty") {
        // Written to a terminal, formed by what standard error is.
        int master, slave;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 2;
        termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        Logger log(slave);
        startup(log);
        drain(master);
    } else if (mode == "once") {
        // The form is chosen when the first line is formatted and kept until
        // the next configure(), whatever standard error becomes in between.
        Logger log(1);
        log.configure();
        log.info("First");
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        log.info("Second");
        log.configure();
        log.info("Third");
    } else if (mode == "fatal" || mode == "fatal-silenced") {
        Logger log;
        startup(log);
        if (mode == "fatal-silenced") log.setLevel(Level::kPanic);
        log.fatal("Server failed to start",
                  {{"error", Error("listen tcp 127.0.0.1:1: bind: permission denied")}});
    } else if (mode == "closed-stdout") {
        close(1);
        Logger log(1);
        startup(log);
        log.error("Again");
        return 0;
    } else {
        return 2;
    }
    return 0;
}
