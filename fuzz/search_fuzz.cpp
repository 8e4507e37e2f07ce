// Fuzzes folding, the query grammar and the match lines: the input up to its
// first zero byte is a query, the rest a document. Folding keeps one origin
// per folded byte, in order, and folding again changes nothing; the scan
// finds what a plain search finds; each match line has a number and at most
// 240 characters.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "search/fold.h"
#include "search/needle.h"
#include "search/query.h"
#include "search/snippet.h"

using namespace scribrel::search;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t zero = input.find('\0');
    std::string_view query = input.substr(0, zero);
    std::string_view doc = zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);

    std::string folded;
    std::vector<std::uint32_t> origin;
    foldInto(doc, folded, &origin);
    if (origin.size() != folded.size()) std::abort();
    for (std::size_t i = 0; i < origin.size(); ++i) {
        if (origin[i] >= doc.size()) std::abort();
        if (i > 0 && origin[i] < origin[i - 1]) std::abort();
    }
    // Folding again changes nothing.
    if (fold(folded) != folded) std::abort();

    std::vector<Needle> needles;
    for (const std::string& t : splitQuery(query)) {
        if (t.empty()) std::abort();
        needles.emplace_back(fold(t));
        const Needle& n = needles.back();
        std::size_t at = n.find(folded);
        if (at != folded.find(n.text())) std::abort();
        if (n.count(folded) > 0 && at == Needle::npos) std::abort();
    }
    for (const MatchLine& m : matchLines(doc, needles)) {
        if (m.line == 0 || characterCount(m.text) > kMaxLineCharacters) std::abort();
    }
    return 0;
}
