// Header fields of a request or an answer: names compared without regard to
// ASCII case, kept in the order they were first set, one or more values each.
//
// The fields are kept in their wire form, "Name: value\r\n", in one buffer
// with room for the usual few fields in place, so that filling in a request's
// or an answer's fields seldom allocates and an answer's head is a copy of
// its lines. CR and LF in a name or value would start a new field (or end the
// head), so they are kept as spaces.
#pragma once

#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/tokens.h"

namespace scribrel::http {

class Headers {
public:
    struct Field {
        std::string_view name;
        std::string_view value;
        std::string_view line;  // "Name: value\r\n"
    };

    // Replaces every value of name with this one.
    void set(std::string_view name, std::string_view value);
    // Adds one more value for name.
    void add(std::string_view name, std::string_view value);
    // Sets every name of fields to its values there, as set and then add
    // would one field after another; a copy when this holds no field yet.
    void set(const Headers& fields);
    void erase(std::string_view name);
    void clear();
    // The first value of name.
    std::optional<std::string_view> get(std::string_view name) const;
    bool has(std::string_view name) const { return find(name, 0) != kNone; }

    // The fields in order.
    size_t size() const { return entries_.size(); }
    // At least the bytes of every field's line together.
    size_t lineBytes() const { return bytes_.size(); }
    Field field(size_t i) const {
        const Entry& e = entries_[i];
        const char* line = bytes_.data() + e.at;
        return Field{{line, e.nameLength},
                     {line + e.nameLength + 2, e.valueLength},
                     {line, e.nameLength + e.valueLength + 4}};
    }
    // Every field in order, copied.
    std::vector<std::pair<std::string, std::string>> all() const;

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);
    struct Entry {
        std::uint32_t at;  // where the line starts in bytes_
        std::uint32_t nameLength;
        std::uint32_t valueLength;
    };
    size_t find(std::string_view name, size_t from) const;
    std::string_view nameOf(const Entry& e) const { return {bytes_.data() + e.at, e.nameLength}; }
    Entry append(std::string_view name, std::string_view value);

    // The lines' bytes: room for kInline of them in place, more on the heap.
    class Bytes {
    public:
        Bytes() = default;
        Bytes(const Bytes& other);
        Bytes(Bytes&& other) noexcept;
        Bytes& operator=(const Bytes& other);
        Bytes& operator=(Bytes&& other) noexcept;
        ~Bytes();

        const char* data() const { return data_; }
        size_t size() const { return size_; }
        void clear() { size_ = 0; }
        // n more bytes at the end, left for the caller to write.
        char* grow(size_t n) {
            if (capacity_ - size_ < n) enlarge(n);
            char* at = data_ + size_;
            size_ += n;
            return at;
        }

    private:
        static constexpr size_t kInline = 320;
        bool onHeap() const { return data_ != inline_; }
        void release();
        void assign(const Bytes& other);
        // Room for n more bytes, on the heap.
        void enlarge(size_t n);

        char* data_ = inline_;
        size_t size_ = 0;
        size_t capacity_ = kInline;
        char inline_[kInline];
    };

    Bytes bytes_;
    boost::container::small_vector<Entry, 8> entries_;
};

}  // namespace scribrel::http
