// Messages and localized errors: a catalogue key with named arguments, rendered
// into words only when shown, in the language current then.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace ambrix::i18n {

// A byte count that renders as a size with a unit ("12.5 MiB").
struct Bytes {
    std::int64_t count = 0;
};

class Value;
using ArgMap = std::map<std::string, Value, std::less<>>;

struct Message {
    // Catalogue key; empty means "no message" and renders as empty text.
    std::string key;
    // Named arguments; null when the message has none.
    std::shared_ptr<const ArgMap> args;
};

// One argument value: absent, a text, an integer, a truth value, a size, a nested
// message or an error.
class Value {
public:
    using Storage = std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, bool, Bytes,
                                 Message, Error>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(const char* text) : storage_(std::string(text)) {}
    Value(std::string text) : storage_(std::move(text)) {}
    Value(std::string_view text) : storage_(std::string(text)) {}
    Value(bool flag) : storage_(flag) {}
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>)
    Value(T number) : storage_(static_cast<std::int64_t>(number)) {}
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>)
    Value(T number) : storage_(static_cast<std::uint64_t>(number)) {}
    Value(Bytes size) : storage_(size) {}
    Value(Message message) : storage_(std::move(message)) {}
    Value(Error error) : storage_(std::move(error)) {}

    const Storage& storage() const { return storage_; }
    bool isNull() const { return std::holds_alternative<std::monostate>(storage_); }
    // The text when this value is a text, else null.
    const std::string* text() const { return std::get_if<std::string>(&storage_); }

private:
    Storage storage_;
};

// Builds a Message from alternating argument names and values. An odd number of
// items, or a name that is not a text, is a programming fault that stops the
// program. A later pair with the same name replaces an earlier one.
Message makeMessage(std::string key, std::vector<Value> items);

template <class... Items>
Message msg(std::string key, Items&&... items) {
    return makeMessage(std::move(key), std::vector<Value>{Value(std::forward<Items>(items))...});
}

// An error the user may read: a Message and an optional lower-level cause. Its
// text() is the message rendered in built-in English, whatever the window shows;
// that English text is also what a failure reply carries over the wire.
class LocalError final : public ErrorNode {
public:
    LocalError(i18n::Message message, Error cause) : message(std::move(message)), wrapped(std::move(cause)) {}
    std::string text() const override;
    Error cause() const override { return wrapped; }

    const i18n::Message message;
    const Error wrapped;  // the lower-level cause, or the empty Error
};

template <class... Items>
Error newError(std::string key, Items&&... items) {
    return Error(std::make_shared<LocalError>(msg(std::move(key), std::forward<Items>(items)...), Error()));
}

// A LocalError whose message has the single argument "error" holding `cause`
// (stored even when empty), with `cause` as its cause.
Error wrapError(std::string key, Error cause);

// The first LocalError along the chain of `error`, or null.
inline const LocalError* findLocalError(const Error& error) { return error.find<LocalError>(); }

// The key of the first LocalError along the chain, or empty: handy for callers and
// tests that decide by the kind of failure.
std::string_view errorKey(const Error& error);

}  // namespace ambrix::i18n
