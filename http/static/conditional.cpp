#include "http/static/conditional.h"

#include "http/date.h"

namespace scribrel::http {

namespace {

bool isOws(char c) {
    return c == ' ' || c == '\t';
}

bool isEtagChar(unsigned char c) {
    return c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80;
}

}  // namespace

EntityTagList parseEntityTagList(std::string_view v) {
    EntityTagList out;
    size_t i = 0;
    for (;;) {
        // Empty list elements and the whitespace around them are allowed.
        while (i < v.size() && (isOws(v[i]) || v[i] == ',')) ++i;
        if (i == v.size()) return out;
        if (v[i] == '*') {
            out.any = true;
            ++i;
        } else {
            if (v.substr(i, 2) == "W/") i += 2;
            if (i == v.size() || v[i] != '"') break;
            ++i;
            while (i < v.size() && isEtagChar(static_cast<unsigned char>(v[i]))) ++i;
            if (i == v.size() || v[i] != '"') break;
            ++i;
            ++out.tags;
        }
        // An element ends at a comma or the end of the value.
        while (i < v.size() && isOws(v[i])) ++i;
        if (i < v.size() && v[i] != ',') break;
    }
    out.malformed = true;
    return out;
}

ConditionOutcome evaluateConditions(std::string_view method, const Headers& h,
                                    std::optional<std::int64_t> lastModified) {
    ConditionOutcome out;
    const bool getOrHead = method == "GET" || method == "HEAD";

    // If-Match holds only for "*" (the file exists), as no entity-tag is kept.
    if (auto im = h.get("If-Match")) {
        if (!parseEntityTagList(*im).any) {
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
        if (parseEntityTagList(*inm).any) {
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
