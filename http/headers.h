// Header fields of a request or an answer: names compared without regard to
// ASCII case, kept in the order they were first set, one or more values each.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scribrel::http {

class Headers {
public:
    // Replaces every value of name with this one.
    void set(std::string_view name, std::string_view value);
    // Adds one more value for name.
    void add(std::string_view name, std::string_view value);
    void erase(std::string_view name);
    // The first value of name, or nullptr.
    const std::string* get(std::string_view name) const;
    bool has(std::string_view name) const { return get(name) != nullptr; }

    const std::vector<std::pair<std::string, std::string>>& all() const { return fields_; }
    void reserve(size_t n) { fields_.reserve(n); }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

bool equalFold(std::string_view a, std::string_view b);

}  // namespace scribrel::http
