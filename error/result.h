// Result<T>: a value or an Error, the return type of every fallible operation.
// It offers the part of std::expected this code uses; std::expected itself is
// not available to clang 14, which builds the fuzz targets.
#pragma once

#include <cassert>
#include <optional>
#include <utility>

#include "error/error.h"

namespace scribrel {

// Marks an Error as the failed outcome: `return Fail(Error("invalid filename"));`
struct Fail {
    explicit Fail(Error e) : error(std::move(e)) {}
    Error error;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}   // NOLINT: implicit like std::expected
    Result(Fail f) : error_(std::move(f.error)) {}  // NOLINT

    bool has_value() const { return value_.has_value(); }
    explicit operator bool() const { return has_value(); }

    T& value() & {
        assert(value_);
        return *value_;
    }
    const T& value() const& {
        assert(value_);
        return *value_;
    }
    T&& value() && {
        assert(value_);
        return std::move(*value_);
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const {
        assert(error_);
        return *error_;
    }

private:
    std::optional<T> value_;
    std::optional<Error> error_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Fail f) : error_(std::move(f.error)) {}  // NOLINT

    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    const Error& error() const {
        assert(error_);
        return *error_;
    }

private:
    std::optional<Error> error_;
};

}  // namespace scribrel
