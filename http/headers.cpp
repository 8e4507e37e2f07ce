#include "http/headers.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>

namespace scribrel::http {

namespace {

bool hasLineBreak(const char* p, size_t n) {
    return std::memchr(p, '\r', n) || std::memchr(p, '\n', n);
}

}  // namespace

size_t Headers::find(std::string_view name, size_t from) const {
    for (size_t i = from; i < entries_.size(); ++i)
        if (equalFold(nameOf(entries_[i]), name)) return i;
    return kNone;
}

Headers::Entry Headers::append(std::string_view name, std::string_view value) {
    // Growing the buffer would move bytes that name or value may point into.
    auto inside = [this](std::string_view s) {
        std::less<const char*> before;
        return !s.empty() && !before(s.data(), bytes_.data()) &&
               before(s.data(), bytes_.data() + bytes_.size());
    };
    if (inside(name) || inside(value)) {
        std::string n(name), v(value);
        return append(n, v);
    }
    Entry e{static_cast<std::uint32_t>(bytes_.size()), static_cast<std::uint32_t>(name.size()),
            static_cast<std::uint32_t>(value.size())};
    size_t length = name.size() + 2 + value.size();
    bytes_.resize(bytes_.size() + length + 2, boost::container::default_init);
    char* line = bytes_.data() + e.at;
    if (!name.empty()) std::memcpy(line, name.data(), name.size());
    line[name.size()] = ':';
    line[name.size() + 1] = ' ';
    if (!value.empty()) std::memcpy(line + name.size() + 2, value.data(), value.size());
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

void Headers::erase(std::string_view name) {
    for (size_t j = find(name, 0); j != kNone; j = find(name, j))
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(j));
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
    size_t i = find(name, 0);
    if (i == kNone) return std::nullopt;
    return field(i).value;
}

void Headers::clear() {
    bytes_.clear();
    entries_.clear();
}

Headers::Field Headers::field(size_t i) const {
    const Entry& e = entries_[i];
    const char* line = bytes_.data() + e.at;
    return Field{{line, e.nameLength},
                 {line + e.nameLength + 2, e.valueLength},
                 {line, e.nameLength + e.valueLength + 4}};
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
