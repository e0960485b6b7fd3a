// A value or an Error, never both.
#pragma once

#include <optional>
#include <utility>

#include "base/error.h"
#include "base/fatal.h"

namespace ambrix {

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    // `error` must not be empty.
    Result(Error error) : error_(std::move(error)) {
        if (!error_) fatal("Result built from an empty Error");
    }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }

    // Only valid when ok().
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }
    T& operator*() & { return *value_; }
    const T& operator*() const& { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }

private:
    std::optional<T> value_;
    Error error_;
};

}  // namespace ambrix
