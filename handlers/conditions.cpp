#include "handlers/conditions.h"

#include <optional>
#include <string>

#include "http/entity_tag.h"

namespace scribrel::handlers {
namespace {

// What a malformed value means: "*" counts only as the whole value; an
// element that is no entity-tag (an unquoted tag, a "*" inside a list) is
// kept as one that equals no tag. So a malformed If-Match never holds and a
// write it guards is refused rather than made on a guess, a malformed
// If-None-Match never stops one, and a field with no element at all is an
// empty list: If-Match then fails, If-None-Match holds.
storage::TagList tagListOf(std::string_view value) {
    http::EntityTagList list = http::parseEntityTagList(value);
    storage::TagList out;
    if (list.any) {
        out.any = true;
        return out;
    }
    for (http::EntityTagElement& e : list.elements)
        if (e.kind == http::EntityTagElement::Kind::kTag && e.ended) out.tags.push_back(std::move(e.tag));
    return out;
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
    return tagListOf(*joined);
}

}  // namespace

storage::Condition conditionOf(const http::Headers& h) {
    return storage::Condition{fieldList(h, "If-Match"), fieldList(h, "If-None-Match")};
}

}  // namespace scribrel::handlers
