// The document store's costs: a durable save against the plain in-place
// write on the machine's disk and on tmpfs, a listing of 10,000 documents,
// and reads under eight concurrent readers while a writer saves.
//
// Directories: SCRIBREL_BENCH_DISK (default /var/tmp) and SCRIBREL_BENCH_TMPFS
// (default /dev/shm); a fresh subdirectory is made in each and removed after.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "logging/logger.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using scribrel::storage::Storage;

// Both letters' contents have this length, so BM_Get can check the size of what it reads without
// knowing which save it met.
constexpr std::size_t kDoc = 4096;

struct Place {
    const char* label;
    std::string dir;
};

// mkdtemp writes the final name over the X's in place, which is why tmpl is a mutable string. A
// variable that is set but empty still counts as set: the directory is then made directly under
// "/".
std::string freshDir(const char* env, const char* fallback) {
    const char* base = std::getenv(env);
    std::string tmpl = std::string(base ? base : fallback) + "/scribrel-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl;
}

// Registered benchmarks keep pointers to these two elements, so the array is global and is filled
// before the first registration.
Place places[2];

// The function-local static gives all stores one logger, made at the first call even if threads
// race to it; its descriptor stays open until the process ends.
scribrel::logging::Logger& quietLog() {
    // Info level, as the server runs; the lines go to /dev/null.
    static scribrel::logging::Logger log(::open("/dev/null", O_WRONLY),
                                         scribrel::logging::Logger::Form::kPlain);
    return log;
}

std::string content(char c) {
    return std::string(kDoc, c);
}

// The two contents alternate, so each save changes the stored bytes: the first pass writes a, the
// second b, the third a again.
void BM_SaveDurable(benchmark::State& state, const Place* p) {
    Storage s(p->dir, &quietLog());
    const std::string a = content('a'), b = content('b');
    bool flip = false;
    for (auto _ : state) {
        if (!s.Save("bench", (flip = !flip) ? a : b)) state.SkipWithError("save failed");
    }
    state.SetItemsProcessed(state.iterations());
}

// The in-place write: create or truncate, write, close.
void BM_SavePlain(benchmark::State& state, const Place* p, bool sync) {
    const std::string path = p->dir + "/plain.md";
    const std::string a = content('a'), b = content('b');
    bool flip = false;
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::string& c = (flip = !flip) ? a : b;
        // The checks run left to right: no write without a descriptor, and no fsync after a failed
        // or short write. A write of fewer than 4096 bytes counts as a failure.
        if (fd < 0 || ::write(fd, c.data(), c.size()) != static_cast<ssize_t>(c.size()) ||
            (sync && ::fsync(fd) != 0))
            state.SkipWithError("plain write failed");
        ::close(fd);
    }
    state.SetItemsProcessed(state.iterations());
}

// The files are made and removed outside the timed loop. They get a directory of their own because
// the size check wants exactly 10000 entries, and the save benchmarks leave documents in p->dir.
void BM_List10000(benchmark::State& state, const Place* p) {
    const std::string dir = p->dir + "/many";
    fs::create_directory(dir);
    for (int i = 0; i < 10000; ++i) {
        int fd = ::open((dir + "/document-" + std::to_string(i) + ".md").c_str(), O_WRONLY | O_CREAT, 0644);
        ::close(fd);
    }
    Storage s(dir, &quietLog());
    for (auto _ : state) {
        auto r = s.List();
        // Three layers are checked in order: the call's result, the optional inside it, then the
        // number of entries.
        if (!r || !r->has_value() || (*r)->size() != 10000) state.SkipWithError("list failed");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
    fs::remove_all(dir);
}

// Shared by the reader threads of one run; the writer runs beside them.
struct ReadRun {
    std::unique_ptr<Storage> store;
    std::atomic<bool> stop{false};
    // Raised after each call to Save by the writer; BM_Get reports the difference between two
    // readings.
    std::atomic<long> saves{0};
    std::thread writer;
};
// The setup and teardown callbacks receive nothing but the state, so the current run and its two
// settings travel through these globals.
ReadRun* run = nullptr;
const Place* readPlace = nullptr;
bool withWriter = false;

// The order matters: run is set before the writer starts, because the writer reaches the store
// through it, and the document is saved once so that readers find it from their first pass.
void startReadRun() {
    run = new ReadRun;
    run->store = std::make_unique<Storage>(readPlace->dir, &quietLog());
    (void)run->store->Save("read", content('r'));
    if (withWriter) {
        run->writer = std::thread([] {
            const std::string a = content('w'), b = content('r');
            bool flip = false;
            // Relaxed order is enough, as the flag only ends the loop; the join in stopReadRun
            // does the synchronizing.
            while (!run->stop.load(std::memory_order_relaxed)) {
                (void)run->store->Save("read", (flip = !flip) ? a : b);
                run->saves.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
}

// One run of readers over the document of places[P], with or without the writer.
template <int P, bool W>
void startReaders(const benchmark::State&) {
    // The setup callback is a plain function pointer and can capture nothing, so the place and the
    // writer choice come in as template arguments.
    readPlace = &places[P];
    withWriter = W;
    startReadRun();
}

// The writer must be joined before the delete: it uses run and the store until its last pass, and
// destroying a joinable std::thread ends the process. Without a writer the thread is not joinable
// and the join is skipped.
void stopReadRun(const benchmark::State&) {
    run->stop = true;
    if (run->writer.joinable()) run->writer.join();
    delete run;
    run = nullptr;
}

void BM_Get(benchmark::State& state) {
    long savesBefore = run->saves.load();
    for (auto _ : state) {
        auto r = run->store->Get("read", scribrel::threads::Wait::kMay).value();
        if (!r || r->size() != kDoc) state.SkipWithError("get failed");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
    // The library adds up a counter over all threads, so only thread 0 sets it; eight threads each
    // reporting 100 saves would show 800.
    if (state.thread_index() == 0 && withWriter)
        state.counters["writer_saves"] =
            benchmark::Counter(static_cast<double>(run->saves.load() - savesBefore));
}

}  // namespace

int main(int argc, char** argv) {
    places[0] = {"disk", freshDir("SCRIBREL_BENCH_DISK", "/var/tmp")};
    places[1] = {"tmpfs", freshDir("SCRIBREL_BENCH_TMPFS", "/dev/shm")};
    for (const Place& p : places) {
        const std::string l = p.label;
        benchmark::RegisterBenchmark(("Save4KiB/durable/" + l).c_str(), BM_SaveDurable, &p)->UseRealTime();
        benchmark::RegisterBenchmark(("Save4KiB/plain/" + l).c_str(), BM_SavePlain, &p, false)->UseRealTime();
        benchmark::RegisterBenchmark(("Save4KiB/plain+fsync/" + l).c_str(), BM_SavePlain, &p, true)
            ->UseRealTime();
    }
    for (const Place& p : places)
        benchmark::RegisterBenchmark(("List10000/" + std::string(p.label)).c_str(), BM_List10000, &p)
            ->Unit(benchmark::kMillisecond);
    // Reads of one document by 8 threads, alone and beside a writer.
    auto reads = [](const char* name, void (*setup)(const benchmark::State&)) {
        // Setup and teardown run once around the whole group of threads, not once per thread, so
        // the eight readers share one store.
        benchmark::RegisterBenchmark(name, BM_Get)
            ->Threads(8)
            ->UseRealTime()
            ->Setup(setup)
            ->Teardown(stopReadRun);
    };
    reads("Get4KiB/8readers/disk", startReaders<0, false>);
    reads("Get4KiB/8readers+writer/disk", startReaders<0, true>);
    reads("Get4KiB/8readers/tmpfs", startReaders<1, false>);
    reads("Get4KiB/8readers+writer/tmpfs", startReaders<1, true>);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const Place& p : places) fs::remove_all(p.dir);
    return 0;
}
