// The cost of a document's entity-tag: the hash of its whole content, made
// on every answer that carries the document.
#include <benchmark/benchmark.h>

#include <string>

#include "storage/etag.h"

namespace {

void BM_EtagOf(benchmark::State& state) {
    std::string doc(static_cast<std::size_t>(state.range(0)), 'm');
    for (std::size_t i = 63; i < doc.size(); i += 64) doc[i] = '\n';
    for (auto _ : state) benchmark::DoNotOptimize(scribrel::storage::etagOf(doc));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EtagOf)->Arg(4 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
