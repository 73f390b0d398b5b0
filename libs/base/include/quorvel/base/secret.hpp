#pragma once
// Key material that overwrites itself with zeros when it goes out of scope.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvel::base {

void secure_wipe(void* data, std::size_t size) noexcept;

template <std::size_t N>
class Secret {
public:
    Secret() = default;
    explicit Secret(const std::array<std::uint8_t, N>& bytes) : bytes_(bytes) {}
    explicit Secret(std::span<const std::uint8_t, N> bytes) { std::copy(bytes.begin(), bytes.end(), bytes_.begin()); }
    Secret(const Secret&) = default;
    Secret& operator=(const Secret&) = default;
    ~Secret() { secure_wipe(bytes_.data(), N); }

    const std::array<std::uint8_t, N>& bytes() const { return bytes_; }
    std::array<std::uint8_t, N>& bytes() { return bytes_; }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint8_t* data() { return bytes_.data(); }
    static constexpr std::size_t size() { return N; }

    friend bool operator==(const Secret& a, const Secret& b) { return a.bytes_ == b.bytes_; }

private:
    std::array<std::uint8_t, N> bytes_{};
};

// A 32-byte symmetric key (data-encryption or key-encryption key).
using Key32 = Secret<32>;

}  // namespace quorvel::base
