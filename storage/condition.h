// Preconditions on a document's current bytes: what an HTTP client asks for
// with If-Match and If-None-Match, evaluated against the document's
// entity-tag in the order HTTP sets (If-Match first).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "http/entity_tag.h"

namespace scribrel::storage {

// The entity-tag as the HTTP fields carry it; opaque as etagOf writes it.
using http::EntityTag;

// The value of one condition header.
struct TagList {
    bool any = false;  // "*": any current document
    std::vector<EntityTag> tags;
};

struct Condition {
    std::optional<TagList> ifMatch;
    std::optional<TagList> ifNoneMatch;
    bool empty() const { return !ifMatch && !ifNoneMatch; }
};

enum class Verdict {
    kProceed,
    kChanged,  // If-Match does not hold: the document is not the one the client has
    kExists,   // If-None-Match does not hold: the document exists (in a state the client listed)
};

// current: the document's tag, nothing when it does not exist. If-Match
// compares strongly (a weak tag never matches), If-None-Match weakly.
Verdict evaluate(const Condition& condition, const std::optional<std::string>& current);

}  // namespace scribrel::storage
