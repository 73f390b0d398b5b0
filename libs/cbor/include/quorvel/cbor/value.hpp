#pragma once
// The generic CBOR item tree (RFC 8949): what the decoder builds from any
// well-formed item and the encoder writes back. Maps keep their entries in
// stored order, repeated keys included.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quorvel/base/bytes.hpp"

namespace quorvel::cbor {

struct Value;
struct MapEntry;

using Array = std::vector<Value>;
using Map = std::vector<MapEntry>;

// The integer -1 - argument (major type 1), which reaches down to -2^64.
struct Negative {
    std::uint64_t argument = 0;
    friend bool operator==(const Negative&, const Negative&) = default;
};

struct Null {
    friend bool operator==(const Null&, const Null&) = default;
};
struct Undefined {
    friend bool operator==(const Undefined&, const Undefined&) = default;
};

// One heap-held value with value semantics: copies copy the value.
template <typename T>
class Box {
public:
    // Constrained against Box alone: T is still incomplete where Box<T> is used.
    template <typename U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Box>) Box(U&& value)
        : ptr_(std::make_unique<T>(std::forward<U>(value))) {}  // NOLINT: implicit like the value
    Box(const Box& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) ptr_ = std::make_unique<T>(*other.ptr_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    T& operator*() { return *ptr_; }
    const T& operator*() const { return *ptr_; }
    T* operator->() { return ptr_.get(); }
    const T* operator->() const { return ptr_.get(); }

    friend bool operator==(const Box& a, const Box& b) { return *a.ptr_ == *b.ptr_; }

private:
    std::unique_ptr<T> ptr_;  // never null but after a move
};

// A tag number and the one item it encloses.
struct Tagged {
    std::uint64_t tag = 0;
    Box<Value> content;
    friend bool operator==(const Tagged&, const Tagged&) = default;
};

using Item =
    std::variant<std::uint64_t, Negative, base::Bytes, std::string, double, bool, Null, Undefined, Tagged, Array, Map>;

template <typename T>
concept ItemKind = std::is_constructible_v<Item, T&&> && !std::is_same_v<std::remove_cvref_t<T>, Value>;

// Special members are defined below, where MapEntry is complete.
struct Value {
    Item item;

    Value();
    template <ItemKind T>
    Value(T&& value);  // NOLINT: implicit from any item kind
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(item);
    }
    template <typename T>
    const T* get() const {
        return std::get_if<T>(&item);
    }
    template <typename T>
    T* get() {
        return std::get_if<T>(&item);
    }
};

struct MapEntry {
    Value key;
    Value value;
};

inline Value::Value() : item(Null{}) {}
template <ItemKind T>
inline Value::Value(T&& value) : item(std::forward<T>(value)) {}
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;

// Entries first: comparing items compares the entries of maps.
bool operator==(const Value& a, const Value& b);
inline bool operator==(const MapEntry& a, const MapEntry& b) { return a.key == b.key && a.value == b.value; }
inline bool operator==(const Value& a, const Value& b) { return a.item == b.item; }

}  // namespace quorvel::cbor
