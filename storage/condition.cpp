/*
 * Decides whether a conditional request may go on, from the tags it lists and the document's
 * current tag, if any.
 */
#include "storage/condition.h"

#include <algorithm>

namespace scribrel::storage {
namespace {

bool listed(const TagList& list, const std::string& current, bool strong) {
    return std::any_of(list.tags.begin(), list.tags.end(),
                       [&](const EntityTag& t) { return t.opaque == current && !(strong && t.weak); });
}

}  // namespace

Verdict evaluate(const Condition& c, const std::optional<std::string>& current) {
    if (c.ifMatch) {
        // Without a document even "*" fails here, whereas an If-None-Match then holds and the
        // request proceeds.
        bool holds = current && (c.ifMatch->any || listed(*c.ifMatch, *current, true));
        if (!holds) return Verdict::kChanged;
    }
    if (c.ifNoneMatch && current) {
        if (c.ifNoneMatch->any || listed(*c.ifNoneMatch, *current, false)) return Verdict::kExists;
    }
    return Verdict::kProceed;
}

}  // namespace scribrel::storage
