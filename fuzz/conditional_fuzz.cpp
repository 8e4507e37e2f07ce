// Fuzzes the conditional-request parsers: HTTP dates (every date read must
// format and read back to the same time), entity-tag lists, and the whole
// evaluation over headers cut from the input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/date.h"
#include "http/entity_tag.h"
#include "http/static/conditional.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    if (auto t = scribrel::http::parseHttpDate(in)) {
        auto text = scribrel::http::formatHttpDate(*t);
        if (!text || scribrel::http::parseHttpDate(*text) != t) std::abort();
    }
    using Kind = scribrel::http::EntityTagElement::Kind;
    auto list = scribrel::http::parseEntityTagList(in);
    if (list.elements.size() > in.size()) std::abort();
    if (list.any && (list.elements.size() != 1 || list.elements[0].kind != Kind::kStar)) std::abort();
    for (const auto& e : list.elements) {
        const std::string& tag = e.tag.opaque;
        if (e.kind != Kind::kTag) continue;
        if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"' ||
            in.find(tag) == std::string_view::npos)
            std::abort();
    }

    // Split the input at '\n' into the values of the five condition fields.
    static const char* names[] = {"If-Match", "If-Unmodified-Since", "If-None-Match", "If-Modified-Since",
                                  "If-Range"};
    scribrel::http::Headers h;
    size_t field = 0;
    while (!in.empty() && field < 5) {
        auto nl = in.find('\n');
        h.set(names[field++], in.substr(0, nl));
        in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    }
    h.set("Range", "bytes=0-1");
    for (const char* method : {"GET", "HEAD", "POST"}) {
        (void)scribrel::http::evaluateConditions(scribrel::http::methodOf(method), h, std::nullopt);
        (void)scribrel::http::evaluateConditions(scribrel::http::methodOf(method), h, 784111777);
    }
    return 0;
}
