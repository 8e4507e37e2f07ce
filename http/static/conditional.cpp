#include "http/static/conditional.h"

#include "http/date.h"
#include "http/entity_tag.h"

namespace scribrel::http {

namespace {

// Whether an If-Match or If-None-Match value lists "*", or a tag equal to
// etag (strongly: neither weak), read up to its first malformed element: the
// elements before it count, wherever they stand.
bool listsAny(std::string_view value, std::optional<std::string_view> etag = std::nullopt,
              bool strong = false) {
    for (const EntityTagElement& e : parseEntityTagList(value).elements) {
        if (e.kind == EntityTagElement::Kind::kStar) return true;
        if (e.kind == EntityTagElement::Kind::kOther || !e.ended) return false;
        if (etag && e.tag.opaque == *etag && !(strong && e.tag.weak)) return true;
    }
    return false;
}

}  // namespace

ConditionOutcome evaluateConditions(Method method, const Headers& h, std::optional<std::int64_t> lastModified,
                                    std::optional<std::string_view> etag) {
    ConditionOutcome out;
    const bool getOrHead = method == Method::kGet || method == Method::kHead;

    // If-Match holds for "*" (the file exists) and, when the answer has a
    // tag, for that tag.
    if (auto im = h.get("If-Match")) {
        if (!listsAny(*im, etag, true)) {
            out.precondition = Precondition::kFailed;
            return out;
        }
    } else if (auto ius = h.get("If-Unmodified-Since"); ius && lastModified) {
        // An unreadable date is ignored.
        if (auto t = parseHttpDate(*ius); t && *lastModified > *t) {
            out.precondition = Precondition::kFailed;
            return out;
        }
    }

    if (auto inm = h.get("If-None-Match")) {
        if (listsAny(*inm, etag)) {
            out.precondition = getOrHead ? Precondition::kNotModified : Precondition::kFailed;
            return out;
        }
    } else if (auto ims = h.get("If-Modified-Since"); ims && lastModified && getOrHead) {
        if (auto t = parseHttpDate(*ims); t && *lastModified <= *t) {
            out.precondition = Precondition::kNotModified;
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
