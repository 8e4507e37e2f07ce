// The list grammar of If-Match and If-None-Match (RFC 9110, sections 8.8.3
// and 13.1.1-2): "*", or a comma-separated list of entity-tags, each an
// opaque quoted string with an optional W/ (weak) prefix.
//
// A malformed value is read element by element rather than refused as a
// whole, because what it means is the caller's choice: RFC 9110 leaves it
// open. Empty list elements and the whitespace around elements are skipped,
// as the list rule asks. An element that is no "*" and no entity-tag (an
// unquoted tag, an unterminated one), or one that runs on past its end
// without a comma, is kept as such, and reading resumes after the next comma.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace scribrel::http {

struct EntityTag {
    std::string opaque;  // with its double quotes
    bool weak = false;   // sent with the W/ prefix
};

struct EntityTagElement {
    enum class Kind {
        kStar,   // "*"
        kTag,    // an entity-tag
        kOther,  // neither
    };
    Kind kind = Kind::kOther;
    EntityTag tag;       // when kind is tag
    bool ended = false;  // the element ends at a comma or the end of the value
};

struct EntityTagList {
    // The whole value, but for surrounding whitespace, is "*": the one form
    // in which the grammar allows it.
    bool any = false;
    std::vector<EntityTagElement> elements;  // in the order of the value
};

EntityTagList parseEntityTagList(std::string_view value);

}  // namespace scribrel::http
