// Conditional requests: the evaluation of If-Match,
// If-Unmodified-Since, If-None-Match, If-Modified-Since and If-Range against
// a representation's validators, in the order RFC 9110 (section 13.2.2) sets.
//
// The static files carry no entity-tag, only a modification time (a
// gzip-coded answer has one of its own, below). So a list
// of entity-tags in If-Match never matches (412 unless it holds "*", which
// matches any existing representation), one in If-None-Match never matches
// either (the request goes on, and If-Modified-Since is then ignored, as the
// RFC asks), and an entity-tag in If-Range is always false (the whole file is
// sent).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "http/headers.h"
#include "http/request.h"

namespace scribrel::http {

enum class Precondition {
    kProceed,      // answer normally
    kNotModified,  // 304
    kFailed,       // 412
};

struct ConditionOutcome {
    Precondition precondition = Precondition::kProceed;
    // Whether a Range header is to be honoured: false when If-Range names a
    // validator that does not match.
    bool rangeAllowed = true;
};

// lastModified: the representation's modification time in whole seconds,
// nothing when it has none. etag: the representation's strong entity-tag (a
// gzip-coded answer's), with its quotes; nothing for the files themselves.
// If-Match then holds for a tag listed that equals it strongly, If-None-Match
// for one that equals it weakly (a W/ prefix ignored).
ConditionOutcome evaluateConditions(Method method, const Headers& headers,
                                    std::optional<std::int64_t> lastModified,
                                    std::optional<std::string_view> etag = std::nullopt);

}  // namespace scribrel::http
