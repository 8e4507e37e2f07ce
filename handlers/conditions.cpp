#include "handlers/conditions.h"

#include <optional>
#include <string>

namespace scribrel::handlers {
namespace {

bool isOws(char c) {
    return c == ' ' || c == '\t';
}

// etagc: any visible byte but the double quote, and obs-text.
bool isEtagChar(unsigned char c) {
    return c == 0x21 || (c >= 0x23 && c <= 0x7e) || c >= 0x80;
}

std::optional<storage::TagList> fieldList(const http::Headers& h, std::string_view name) {
    std::optional<std::string> joined;
    for (size_t i = 0; i < h.size(); ++i) {
        http::Headers::Field f = h.field(i);
        if (!http::equalFold(f.name, name)) continue;
        if (joined)
            joined->append(", ").append(f.value);
        else
            joined.emplace(f.value);
    }
    if (!joined) return std::nullopt;
    return parseTagList(*joined);
}

}  // namespace

// What a malformed value means (RFC 9110 leaves it open): "*" counts only as
// the whole value; empty list elements are skipped, as the list rule asks; an
// element that is no entity-tag (an unquoted tag, a "*" inside a list) is
// kept as one that equals no tag. So a malformed If-Match never holds and a
// write it guards is refused rather than made on a guess, a malformed
// If-None-Match never stops one, and a field with no element at all is an
// empty list: If-Match then fails, If-None-Match holds.
storage::TagList parseTagList(std::string_view v) {
    storage::TagList out;
    size_t first = 0, last = v.size();
    while (first < last && isOws(v[first])) ++first;
    while (last > first && isOws(v[last - 1])) --last;
    if (v.substr(first, last - first) == "*") {
        out.any = true;
        return out;
    }
    size_t i = 0;
    while (i < v.size()) {
        if (isOws(v[i]) || v[i] == ',') {
            ++i;
            continue;
        }
        storage::EntityTag tag;
        size_t start = i;
        if (v.substr(i, 2) == "W/") {
            tag.weak = true;
            i += 2;
        }
        bool valid = i < v.size() && v[i] == '"';
        if (valid) {
            size_t open = i++;
            while (i < v.size() && isEtagChar(static_cast<unsigned char>(v[i]))) ++i;
            valid = i < v.size() && v[i] == '"';
            if (valid) tag.opaque = std::string(v.substr(open, ++i - open));
            while (i < v.size() && isOws(v[i])) ++i;
            valid = valid && (i == v.size() || v[i] == ',');
        }
        if (!valid) {
            // Up to the next comma: whatever it was, it matches nothing.
            i = v.find(',', start);
            if (i == std::string_view::npos) i = v.size();
            continue;
        }
        out.tags.push_back(std::move(tag));
    }
    return out;
}

storage::Condition conditionOf(const http::Headers& h) {
    return storage::Condition{fieldList(h, "If-Match"), fieldList(h, "If-None-Match")};
}

}  // namespace scribrel::handlers
