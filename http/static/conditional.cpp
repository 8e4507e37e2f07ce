#include "http/static/conditional.h"

#include "http/date.h"
#include "http/entity_tag.h"

namespace scribrel::http {

namespace {

// Whether an If-Match or If-None-Match value lists "*", read up to its first
// malformed element: the elements before it count, wherever the "*" stands.
bool listsAny(std::string_view value) {
    for (const EntityTagElement& e : parseEntityTagList(value).elements) {
        if (e.kind == EntityTagElement::Kind::star) return true;
        if (e.kind == EntityTagElement::Kind::other || !e.ended) return false;
    }
    return false;
}

}  // namespace

ConditionOutcome evaluateConditions(std::string_view method, const Headers& h,
                                    std::optional<std::int64_t> lastModified) {
    ConditionOutcome out;
    const bool getOrHead = method == "GET" || method == "HEAD";

    // If-Match holds only for "*" (the file exists), as no entity-tag is kept.
    if (auto im = h.get("If-Match")) {
        if (!listsAny(*im)) {
            out.precondition = Precondition::failed;
            return out;
        }
    } else if (auto ius = h.get("If-Unmodified-Since"); ius && lastModified) {
        // An unreadable date is ignored.
        if (auto t = parseHttpDate(*ius); t && *lastModified > *t) {
            out.precondition = Precondition::failed;
            return out;
        }
    }

    if (auto inm = h.get("If-None-Match")) {
        if (listsAny(*inm)) {
            out.precondition = getOrHead ? Precondition::notModified : Precondition::failed;
            return out;
        }
    } else if (auto ims = h.get("If-Modified-Since"); ims && lastModified && getOrHead) {
        if (auto t = parseHttpDate(*ims); t && *lastModified <= *t) {
            out.precondition = Precondition::notModified;
            return out;
        }
    }

    if (auto ir = h.get("If-Range"); ir && h.has("Range")) {
        // An entity-tag never matches; a date must equal the modification time.
        auto t = parseHttpDate(*ir);
        out.rangeAllowed = t && lastModified && *t == *lastModified;
    }
    return out;
}

}  // namespace scribrel::http
