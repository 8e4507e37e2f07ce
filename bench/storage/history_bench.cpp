// What keeping history adds to a durable save of a 4 KiB document, on the
// machine's disk and on tmpfs: no history; history on with saves that
// coalesce (one version per 5 minutes, so nearly every save keeps none and
// only looks at the newest version); and history on with a version kept at
// every save (the clock moves 6 minutes per save, so retention has a day's
// versions to look through).
//
// Directories: SCRIBREL_BENCH_DISK (default /var/tmp) and SCRIBREL_BENCH_TMPFS
// (default /dev/shm); a fresh subdirectory is made in each and removed after.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "logging/logger.h"
#include "storage/storage.h"
#include "versions/history.h"

namespace {

namespace fs = std::filesystem;
using scribrel::storage::Storage;
using scribrel::versions::History;
using scribrel::versions::Time;

constexpr std::size_t kDoc = 4096;

std::string freshDir(const char* env, const char* fallback) {
    const char* base = std::getenv(env);
    std::string tmpl = std::string(base ? base : fallback) + "/scribrel-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl;
}

std::string places[2];

scribrel::logging::Logger& quietLog() {
    static scribrel::logging::Logger log(::open("/dev/null", O_WRONLY),
                                         scribrel::logging::Logger::Form::kPlain);
    return log;
}

enum class Mode { kOff, kCoalesced, kEverySave };

void BM_Save(benchmark::State& state, int place, Mode mode) {
    const std::string root = places[place] + "/run";
    fs::remove_all(root);
    fs::create_directories(root + "/data");
    Time clock = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    std::unique_ptr<History> history;
    Storage s(root + "/data", &quietLog());
    if (mode != Mode::kOff) {
        history = std::make_unique<History>(root + "/history", &quietLog(), [&] { return clock; });
        if (!history->create()) state.SkipWithError("history directory not made");
        s.setHistory(history.get());
    }
    const std::string a(kDoc, 'a'), b(kDoc, 'b');
    bool flip = false;
    for (auto _ : state) {
        if (mode == Mode::kEverySave) clock += std::chrono::minutes(6);
        if (!s.Save("bench", (flip = !flip) ? a : b)) state.SkipWithError("save failed");
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    places[0] = freshDir("SCRIBREL_BENCH_DISK", "/var/tmp");
    places[1] = freshDir("SCRIBREL_BENCH_TMPFS", "/dev/shm");
    const char* labels[] = {"disk", "tmpfs"};
    for (int p = 0; p < 2; ++p) {
        std::string l = labels[p];
        benchmark::RegisterBenchmark(("BM_Save/off/" + l).c_str(), BM_Save, p, Mode::kOff)->UseRealTime();
        benchmark::RegisterBenchmark(("BM_Save/coalesced/" + l).c_str(), BM_Save, p, Mode::kCoalesced)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_Save/everySave/" + l).c_str(), BM_Save, p, Mode::kEverySave)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string& p : places) fs::remove_all(p);
    return 0;
}
