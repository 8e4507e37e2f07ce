/*
 * Splits a comma-separated list of entity tags into elements in one forward scan, recording
 * malformed ones too and resuming at the next comma, so that a bad element does not hide those
 * after it.
 */
#include "http/entity_tag.h"

#include "http/tokens.h"

namespace scribrel::http {
namespace {

// etagc: any visible byte but the double quote, and obs-text.
bool isEtagChar(unsigned char c) {
    return c == 0x21 || (c >= 0x23 && c <= 0x7e) || c >= 0x80;
}

}  // namespace

EntityTagList parseEntityTagList(std::string_view v) {
    EntityTagList out;
    size_t first = 0, last = v.size();
    while (first < last && isOws(v[first])) ++first;
    while (last > first && isOws(v[last - 1])) --last;
    // True only for a lone star; with *, "a" it stays false, though the star is still recorded as
    // an element.
    out.any = v.substr(first, last - first) == "*";

    size_t i = 0;
    for (;;) {
        while (i < v.size() && (isOws(v[i]) || v[i] == ',')) ++i;
        if (i == v.size()) return out;
        const size_t start = i;
        EntityTagElement e;
        if (v[i] == '*') {
            e.kind = EntityTagElement::Kind::kStar;
            ++i;
        } else {
            const bool weak = v.substr(i, 2) == "W/";
            if (weak) i += 2;
            if (i < v.size() && v[i] == '"') {
                const size_t open = i++;
                while (i < v.size() && isEtagChar(static_cast<unsigned char>(v[i]))) ++i;
                if (i < v.size() && v[i] == '"') {
                    e.kind = EntityTagElement::Kind::kTag;
                    // The stored text keeps both quotes but not the prefix: W/"a" gives "a" with
                    // weak set.
                    e.tag = {std::string(v.substr(open, ++i - open)), weak};
                }
            }
        }
        if (e.kind != EntityTagElement::Kind::kOther) {
            while (i < v.size() && isOws(v[i])) ++i;
            // Only a comma or the end may follow: in "a" "b" the first tag is not ended, and "b"
            // is skipped with the rest.
            e.ended = i == v.size() || v[i] == ',';
        }
        out.elements.push_back(std::move(e));
        if (!out.elements.back().ended) {
            // Whatever it was runs up to the next comma.
            i = v.find(',', start);
            if (i == std::string_view::npos) return out;
        }
    }
}

}  // namespace scribrel::http
