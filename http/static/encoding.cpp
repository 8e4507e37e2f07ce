/*
 * Decides from a request's header fields whether a gzip copy may be sent, and builds that copy's
 * entity-tag. acceptsGzip cuts field values at commas, readElement cuts each element at
 * semicolons, and weightOf turns a q value into integer thousandths. A malformed weight travels up
 * as -1 and ends as a refusal, not as an error.
 */
#include "http/static/encoding.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "http/tokens.h"

namespace scribrel::http {

namespace {

// A weight, qvalue = ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] ), in
// thousandths; nothing when it is not one.
std::optional<int> weightOf(std::string_view q) {
    if (q.empty() || (q[0] != '0' && q[0] != '1')) return std::nullopt;
    int whole = q[0] - '0';
    std::string_view rest = q.substr(1);
    int thousandths = 0;
    if (!rest.empty()) {
        // The point counts toward the 4, so at most three digits follow; "0." passes and weighs 0.
        if (rest[0] != '.' || rest.size() > 4) return std::nullopt;
        int scale = 100;
        for (char c : rest.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            // "0.25" adds 2 * 100, then 5 * 10, giving 250.
            thousandths += (c - '0') * scale;
            scale /= 10;
        }
    }
    if (whole == 1 && thousandths != 0) return std::nullopt;
    return whole * 1000 + thousandths;
}

// One element, "coding *( OWS ";" OWS name "=" value )": its coding and its
// weight (1000 without a q parameter); a weight of -1 when it is malformed.
struct Element {
    std::string_view coding;
    int weight = 1000;
};

Element readElement(std::string_view e) {
    Element out;
    std::size_t semi = e.find(';');
    out.coding = trimOws(e.substr(0, semi));
    while (semi != std::string_view::npos) {
        e.remove_prefix(semi + 1);
        semi = e.find(';');
        std::string_view param = trimOws(e.substr(0, semi));
        std::size_t eq = param.find('=');
        if (eq == std::string_view::npos) {
            // An empty parameter lands here too, so "gzip;" is malformed.
            out.weight = -1;
            return out;
        }
        std::string_view name = trimOws(param.substr(0, eq));
        if (!equalFold(name, "q")) continue;
        std::optional<int> w = weightOf(trimOws(param.substr(eq + 1)));
        // A later q replaces an earlier one, but a malformed one ends the reading at once.
        out.weight = w ? *w : -1;
        if (!w) return out;
    }
    return out;
}

}  // namespace

bool acceptsGzip(const Headers& h) {
    // Kept apart because a named gzip outranks "*" in either order: "gzip;q=0, *" is refused.
    std::optional<int> gzip, any;
    for (std::size_t i = 0; i < h.size(); ++i) {
        Headers::Field f = h.field(i);
        if (!equalFold(f.name, "Accept-Encoding")) continue;
        std::string_view rest = f.value;
        for (;;) {
            std::size_t comma = rest.find(',');
            Element e = readElement(rest.substr(0, comma));
            const bool isGzip = equalFold(e.coding, "gzip") || equalFold(e.coding, "x-gzip");
            if (isGzip || e.coding == "*") {
                // The lowest weight given counts: a refusal anywhere refuses.
                std::optional<int>& slot = isGzip ? gzip : any;
                // Malformed counts as 0, so "gzip;q=2, gzip" yields min(0, 1000) = 0.
                int w = e.weight < 0 ? 0 : e.weight;
                slot = slot ? std::min(*slot, w) : w;
            }
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    if (gzip) return *gzip > 0;
    return any && *any > 0;
}

std::string gzipEntityTag(const struct stat& st) {
    auto hex = [](std::string& out, std::uint64_t v) {
        // 64 bits need at most 16 hexadecimal digits, so to_chars cannot run out of room.
        char digits[16];
        auto end = std::to_chars(digits, digits + sizeof digits, v, 16).ptr;
        out.append(digits, end);
    };
    std::string tag = "\"";
    hex(tag, static_cast<std::uint64_t>(st.st_size));
    tag += '-';
    // A time before the epoch wraps to a large unsigned value, so no minus sign appears.
    hex(tag, static_cast<std::uint64_t>(st.st_mtim.tv_sec));
    tag += '.';
    hex(tag, static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
    tag += "-gzip\"";
    return tag;
}

}  // namespace scribrel::http
