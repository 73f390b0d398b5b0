#pragma once
// cbor::Error: every failure of the CBOR decoder and of the typed record
// reading built on it. message() renders the decoder's detail text, which the
// container format embeds in its own messages:
//   Io(Error { kind: UnexpectedEof, message: "failed to fill whole buffer" })
//   Syntax(<offset>)
//   Semantic(None, "<message>")   or   Semantic(Some(<offset>), "expected bool")
//   RecursionLimitExceeded

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <variant>

#include "quorvel/base/variant_error.hpp"

namespace quorvel::cbor {

// What an invalid-type message says was found in place of the expected item.
struct Found {
    enum class Kind : std::uint8_t {
        unsigned_integer,
        negative_integer,  // the integer -1 - integer
        floating,
        boolean,
        null,
        undefined,
        simple,
        break_code,
        bytes,
        text,
        array,
        map,
        tag,
    };
    Kind kind = Kind::unsigned_integer;
    std::uint64_t integer = 0;
    double floating = 0;
    bool boolean = false;

    // "integer `5`", "floating point `1.5`", "boolean `true`", "null", "map", ...
    std::string describe() const;

    friend bool operator==(const Found&, const Found&) = default;
};

namespace cbor_error {
// The input ends inside an item.
struct EndOfInput {};
// A malformed encoding; offset of the offending item's or segment's header.
struct Syntax {
    std::uint64_t offset;
};
// More nested maps, arrays and tags than the reader allows.
struct RecursionLimitExceeded {};

// The semantic failures of typed reading, each with its fixed text.
struct InvalidType {
    Found found;
    std::string expected;
};  // "invalid type: {}, expected {}"
struct InvalidValue {
    std::uint64_t value;
    std::string expected;
};  // "invalid value: integer `{}`, expected {}"
struct MissingField {
    std::string field;
};  // "missing field `{}`"
struct DuplicateField {
    std::string field;
};  // "duplicate field `{}`"
struct ExpectedBool {
    std::uint64_t offset;
};                          // "expected bool", with the item's offset
struct BigintTooLarge {};   // "bigint too large"
struct IntegerTooLarge {};  // "integer too large"
struct NegativeInteger {};  // "unexpected negative integer"
}  // namespace cbor_error

class Error : public base::VariantError<cbor_error::EndOfInput, cbor_error::Syntax, cbor_error::RecursionLimitExceeded,
                                 cbor_error::InvalidType, cbor_error::InvalidValue, cbor_error::MissingField,
                                 cbor_error::DuplicateField, cbor_error::ExpectedBool, cbor_error::BigintTooLarge,
                                 cbor_error::IntegerTooLarge, cbor_error::NegativeInteger> {
public:
    using VariantError::VariantError;

    // The detail text (see the header comment).
    std::string message() const;
};

template <typename T>
using Result = std::expected<T, Error>;

template <typename V>
std::unexpected<Error> fail(V&& variant) {
    return std::unexpected<Error>(std::in_place, std::forward<V>(variant));
}

}  // namespace quorvel::cbor
