#pragma once
// Cryptographically secure random bytes from the operating system. A failure
// of the source is fatal (FatalError naming the OS error), never an error value.

#include <array>
#include <cstdint>
#include <span>

namespace quorvel::base {

void fill_random(std::span<std::uint8_t> out);

template <std::size_t N>
std::array<std::uint8_t, N> random_array() {
    std::array<std::uint8_t, N> out{};
    fill_random(out);
    return out;
}

}  // namespace quorvel::base
