// The cost of a log line: formatting alone, a whole line written to
// /dev/null, and a line dropped by the level.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "logging/line_format.h"
#include "logging/logger.h"

namespace {

using scribrel::logging::Level;
using scribrel::logging::Logger;
using scribrel::logging::detail::formatLine;

// Argument 0 measures the plain form and 1 the terminal form; the label puts that name beside the
// figure.
void BM_FormatStartupLine(benchmark::State& state) {
    bool terminal = state.range(0) != 0;
    std::string out;
    for (auto _ : state) {
        // clear() keeps the string's capacity, so later passes measure formatting and not the
        // growth of the buffer.
        out.clear();
        formatLine(out, Level::kInfo, "Starting server",
                   {{"dataDir", "./data"}, {"host", "127.0.0.1"}, {"port", 8080}}, 1740817800, terminal);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(terminal ? "terminal" : "plain");
}
BENCHMARK(BM_FormatStartupLine)->Arg(0)->Arg(1);

void BM_FormatQuotedValues(benchmark::State& state) {
    // Quoted values that need escapes and non-ASCII checks.
    const std::string dir = "/srv/my notes/\"caf\xc3\xa9\"\t\xe6\x97\xa5\xe6\x9c\xac";
    std::string out;
    for (auto _ : state) {
        out.clear();
        // The error value is joined from dir inside the loop, so that concatenation is part of the
        // measured time.
        formatLine(out, Level::kError, "Failed to read file",
                   {{"error", "open " + dir + ": permission denied"}, {"name", dir}}, 1740817800, false);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_FormatQuotedValues);

// With Threads(4) each thread runs this whole function and so has its own descriptor and Logger;
// no Logger object is shared between them.
void BM_LogLineToDevNull(benchmark::State& state) {
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    Logger log(fd, Logger::Form::kPlain);
    for (auto _ : state) log.info("File saved", {{"name", "notes"}});
    close(fd);
}
BENCHMARK(BM_LogLineToDevNull)->Threads(1)->Threads(4);

// No level is set here, so the drop rests on the level a new Logger starts with. The field list is
// still built for each call.
void BM_DroppedDebugLine(benchmark::State& state) {
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    Logger log(fd, Logger::Form::kPlain);
    for (auto _ : state) log.debug("Handling get file request", {{"name", "notes"}});
    close(fd);
}
BENCHMARK(BM_DroppedDebugLine);

}  // namespace

BENCHMARK_MAIN();
