#pragma once
// Hexadecimal text: written in lower case, read in either case.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/base/bytes.hpp"

namespace quorvel::base {

std::string to_hex(ByteView bytes);

// The bytes of an even-length run of hexadecimal digits (either case);
// nullopt for an odd length or any other character.
std::optional<Bytes> from_hex(std::string_view text);

// Decodes text that must stand for exactly N bytes.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> from_hex_fixed(std::string_view text) {
    auto bytes = from_hex(text);
    if (!bytes || bytes->size() != N) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    std::memcpy(out.data(), bytes->data(), N);
    return out;
}

}  // namespace quorvel::base
