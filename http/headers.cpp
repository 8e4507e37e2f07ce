/*
 * Keeps header fields as ready-made lines in one growing byte buffer, with a separate list of
 * entries that say where each line starts and how long its parts are. Changing a field appends a
 * new line and redirects its entry, and erasing removes just the entry, so old bytes stay behind
 * until the buffer is cleared or replaced. Entries hold offsets rather than pointers, so they
 * survive a move of the buffer; views handed out do not.
 */
#include "http/headers.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scribrel::http {

namespace {

bool isLineBreak(char c) {
    return c == '\r' || c == '\n';
}

// Whether p holds CR or LF: sixteen bytes at a time where the processor
// offers it (a line of a name and a short value is checked in a few steps,
// where memchr would be called twice).
bool hasLineBreak(const char* p, size_t n) {
#if defined(__SSE2__)
    // For 40 bytes the loop checks 0-15 and 16-31, and the last step checks 24-39. Shorter input
    // cannot take a full load without reading past its end, so it goes byte by byte below.
    if (n >= 16) {
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        auto found = [&](const char* at) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))) != 0;
        };
        size_t i = 0;
        for (; i + 16 <= n; i += 16)
            if (found(p + i)) return true;
        // The last bytes in one more step that overlaps the one before.
        return i < n && found(p + n - 16);
    }
#endif
    return std::any_of(p, p + n, isLineBreak);
}

}  // namespace

Headers::Bytes::Bytes(const Bytes& other) {
    assign(other);
}

Headers::Bytes::Bytes(Bytes&& other) noexcept {
    *this = std::move(other);
}

Headers::Bytes& Headers::Bytes::operator=(const Bytes& other) {
    if (this != &other) assign(other);
    return *this;
}

Headers::Bytes& Headers::Bytes::operator=(Bytes&& other) noexcept {
    if (this == &other) return *this;
    // Bytes held in place cannot change owner, so they are copied. They fit the kInline bytes that
    // any target has at least, so grow does not allocate and noexcept holds.
    if (!other.onHeap()) {
        size_ = 0;
        std::memcpy(grow(other.size_), other.data_, other.size_);
    } else {
        release();
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        // The source must let go of the heap block, or both destructors would free it.
        other.data_ = other.inline_;
        other.capacity_ = kInline;
    }
    other.size_ = 0;
    return *this;
}

Headers::Bytes::~Bytes() {
    release();
}

// Leaves size_ as it is: enlarge counts on that, and other callers set it themselves.
void Headers::Bytes::release() {
    if (onHeap()) delete[] data_;
    data_ = inline_;
    capacity_ = kInline;
}

void Headers::Bytes::assign(const Bytes& other) {
    // Emptied first, so that room already there is used again and a growing buffer copies no old
    // bytes.
    size_ = 0;
    if (other.size_ > 0) std::memcpy(grow(other.size_), other.data_, other.size_);
}

void Headers::Bytes::enlarge(size_t n) {
    // Doubling keeps repeated appends cheap: 300 bytes held in 320 and 50 more give 640, while 500
    // more give 800.
    size_t capacity = std::max(size_ + n, 2 * capacity_);
    std::unique_ptr<char[]> bigger(new char[capacity]);
    if (size_ > 0) std::memcpy(bigger.get(), data_, size_);
    release();
    data_ = bigger.release();
    capacity_ = capacity;
}

size_t Headers::find(std::string_view name, size_t from) const {
    for (size_t i = from; i < entries_.size(); ++i)
        if (equalFold(nameOf(entries_[i]), name)) return i;
    return kNone;
}

// Writes the line but does not list it: the caller must store the returned entry, or the field
// stays invisible.
Headers::Entry Headers::append(std::string_view name, std::string_view value) {
    // Growing the buffer would move bytes that name or value may point into.
    auto inside = [this](std::string_view s) {
        // Unlike a bare <, std::less orders pointers into unrelated objects too.
        std::less<const char*> before;
        return !s.empty() && !before(s.data(), bytes_.data()) &&
               before(s.data(), bytes_.data() + bytes_.size());
    };
    if (inside(name) || inside(value)) {
        // The copies lie outside the buffer, so the second call goes straight through.
        std::string n(name), v(value);
        return append(n, v);
    }
    Entry e{static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(name.size()),
            static_cast<std::uint32_t>(value.size())};
    size_t length = name.size() + 2 + value.size();
    char* line = bytes_.grow(length + 2);
    if (!name.empty()) std::memcpy(line, name.data(), name.size());
    line[name.size()] = ':';
    line[name.size() + 1] = ' ';
    if (!value.empty()) std::memcpy(line + name.size() + 2, value.data(), value.size());
    // Checked before the line's own CRLF is written, which must stay.
    if (hasLineBreak(line, length))
        std::replace_if(
            line, line + length, [](char c) { return c == '\r' || c == '\n'; }, ' ');
    line[length] = '\r';
    line[length + 1] = '\n';
    return e;
}

void Headers::set(std::string_view name, std::string_view value) {
    size_t i = find(name, 0);
    if (i == kNone) {
        entries_.push_back(append(name, value));
        return;
    }
    // The field keeps its place and its name as first given; its new line
    // goes to the end of the buffer.
    entries_[i] = append(nameOf(entries_[i]), value);
    // Drop any further values of the same name.
    for (size_t j = find(name, i + 1); j != kNone; j = find(name, j))
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(j));
}

void Headers::add(std::string_view name, std::string_view value) {
    entries_.push_back(append(name, value));
}

void Headers::set(const Headers& fields) {
    if (&fields == this) return;
    // Copies the buffer whole, with any bytes of replaced lines in it.
    if (entries_.empty()) {
        bytes_ = fields.bytes_;
        entries_ = fields.entries_;
        return;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        Field f = fields.field(i);
        // For a=1, b=2, a=3 the first a replaces what was here, and the third field, whose first
        // match is 0 and not 2, is added.
        if (fields.find(f.name, 0) == i)
            set(f.name, f.value);
        else
            add(f.name, f.value);
    }
}

void Headers::erase(std::string_view name) {
    // Erasing moves the next entry to j, so the search goes on from j itself.
    for (size_t j = find(name, 0); j != kNone; j = find(name, j))
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(j));
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
    size_t i = find(name, 0);
    if (i == kNone) return std::nullopt;
    // A view into the buffer: copy it before changing the fields.
    return field(i).value;
}

void Headers::clear() {
    // Heap room stays for the next use.
    bytes_.clear();
    entries_.clear();
}

std::vector<std::pair<std::string, std::string>> Headers::all() const {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
        Field f = field(i);
        out.emplace_back(f.name, f.value);
    }
    return out;
}

}  // namespace scribrel::http
