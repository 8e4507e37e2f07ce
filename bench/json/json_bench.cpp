// Throughput of the JSON writer and reader on a 64 KiB document, in the two
// shapes the file API sees: plain ASCII prose and prose mixed with non-ASCII.
#include <benchmark/benchmark.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace {

constexpr std::size_t kDocumentSize = 64 * 1024;

// Markdown-like text: words, punctuation and a line feed about every 70 bytes.
std::string asciiDocument() {
    static const char* const words[] = {"the",       "editor", "keeps", "notes", "in",        "plain",
                                        "markdown,", "one",    "file",  "per",   "document;", "headings",
                                        "# like",    "this",   "and",   "lists:"};
    std::string doc;
    std::size_t line = 0, i = 0;
    while (doc.size() < kDocumentSize) {
        const std::string w = words[i++ % 16];
        if (line + w.size() > 70) {
            doc += '\n';
            line = 0;
        }
        doc += w;
        doc += ' ';
        line += w.size() + 1;
    }
    doc.resize(kDocumentSize);
    return doc;
}

// The same prose where about a third of the words are French, Greek, Chinese or emoji.
std::string mixedDocument() {
    static const char* const words[] = {"the",       "caf\xc3\xa9",
                                        "notes",     "\xce\xb1\xce\xbb\xcf\x86\xce\xb1",
                                        "in",        "\xe4\xb8\xad\xe6\x96\x87",
                                        "markdown,", "\xf0\x9f\x98\x80",
                                        "file",      "na\xc3\xafve",
                                        "document;", "\u20ac42"};
    std::string doc;
    std::size_t line = 0, i = 0;
    for (;;) {
        const std::string w = words[i++ % 12];
        // Stop before a character would be cut: the document stays valid UTF-8.
        if (doc.size() + w.size() + 2 > kDocumentSize) break;
        if (line + w.size() > 70) {
            doc += '\n';
            line = 0;
        }
        doc += w;
        doc += ' ';
        line += w.size() + 1;
    }
    doc.resize(kDocumentSize, ' ');
    return doc;
}

std::string body(const std::string& doc) {
    scribrel::json::Writer w;
    w.beginObject();
    w.key("name");
    w.string("notes");
    w.key("content");
    w.string(doc);
    w.endObject();
    return w.finish();
}

void write(benchmark::State& state, const std::string& doc) {
    for (auto _ : state) {
        scribrel::json::Writer w;
        w.beginObject();
        w.key("name");
        w.string("notes");
        w.key("content");
        w.string(doc);
        w.endObject();
        std::string out = w.finish();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}

// Feeds the body in chunks of the given size, as a socket read would deliver it.
void read(benchmark::State& state, const std::string& doc) {
    const std::string in = body(doc);
    const auto chunk = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        scribrel::json::ObjectReader r({"name", "content"});
        for (std::size_t at = 0; at < in.size(); at += chunk) {
            r.feed(std::string_view(in).substr(at, chunk));
        }
        if (r.state() != scribrel::json::ObjectReader::State::kDone || r.field(1) != doc) {
            state.SkipWithError("body did not decode");
            break;
        }
        benchmark::DoNotOptimize(r.field(1));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

void BM_WriteAscii(benchmark::State& state) {
    write(state, asciiDocument());
}
void BM_WriteMixedUtf8(benchmark::State& state) {
    write(state, mixedDocument());
}
void BM_ReadAscii(benchmark::State& state) {
    read(state, asciiDocument());
}
void BM_ReadMixedUtf8(benchmark::State& state) {
    read(state, mixedDocument());
}

BENCHMARK(BM_WriteAscii);
BENCHMARK(BM_WriteMixedUtf8);
BENCHMARK(BM_ReadAscii)->Arg(1 << 20)->Arg(8192);
BENCHMARK(BM_ReadMixedUtf8)->Arg(1 << 20)->Arg(8192);

}  // namespace
