#include "http/headers.h"

#include <algorithm>

namespace scribrel::http {

namespace {
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

void Headers::set(std::string_view name, std::string_view value) {
    auto it = std::find_if(fields_.begin(), fields_.end(), [&](auto& f) { return equalFold(f.first, name); });
    if (it == fields_.end()) {
        fields_.emplace_back(std::string(name), std::string(value));
        return;
    }
    it->second.assign(value);
    // Drop any further values of the same name.
    fields_.erase(
        std::remove_if(std::next(it), fields_.end(), [&](auto& f) { return equalFold(f.first, name); }),
        fields_.end());
}

void Headers::add(std::string_view name, std::string_view value) {
    fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::erase(std::string_view name) {
    fields_.erase(
        std::remove_if(fields_.begin(), fields_.end(), [&](auto& f) { return equalFold(f.first, name); }),
        fields_.end());
}

const std::string* Headers::get(std::string_view name) const {
    for (auto& f : fields_)
        if (equalFold(f.first, name)) return &f.second;
    return nullptr;
}

}  // namespace scribrel::http
