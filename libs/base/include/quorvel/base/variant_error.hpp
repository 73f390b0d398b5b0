#pragma once
// The shape every subsystem's error type shares: a tagged union of variants,
// each carrying the details of its case. The subsystem derives from it and
// adds message(), which renders the variant's one fixed text.

#include <type_traits>
#include <utility>
#include <variant>

namespace quorvel::base {

template <typename... Variants>
class VariantError {
public:
    using Variant = std::variant<Variants...>;

    template <typename V>
    requires std::is_constructible_v<Variant, V&&> VariantError(V&& value)
        : value_(std::forward<V>(value)) {}  // NOLINT: implicit from any variant

    const Variant& value() const { return value_; }

    template <typename V>
    bool is() const {
        return std::holds_alternative<V>(value_);
    }
    template <typename V>
    const V* get() const {
        return std::get_if<V>(&value_);
    }

private:
    Variant value_;
};

}  // namespace quorvel::base
