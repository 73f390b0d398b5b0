#pragma once
// The four fixed labels that keep the container's cryptographic uses apart.
// Each is ASCII text followed by one zero byte; they are the same for every
// container and release the system ever writes or reads, so never change them.

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvel::format {

namespace detail {
template <std::size_t N>
constexpr std::array<std::uint8_t, N> label(const char (&text)[N]) {
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(text[i]);  // includes the zero byte
    return out;
}
}  // namespace detail

// Opens the associated data of every sealed chunk.
inline constexpr auto kChunkLabel = detail::label("QVL1-CHUNK-v1");
// Opens the associated data of every wrapped data key.
inline constexpr auto kWrapLabel = detail::label("QVL1-DEK-WRAP-v1");
// Opens every release-manifest signing message.
inline constexpr auto kManifestLabel = detail::label("QVL1-RELEASE-MANIFEST-v1");
// Opens the input of every package root hash.
inline constexpr auto kRootLabel = detail::label("QVL1-PACKAGE-ROOT-v1");

static_assert(kChunkLabel.size() == 14 && kWrapLabel.size() == 17 && kManifestLabel.size() == 25 &&
              kRootLabel.size() == 21);

}  // namespace quorvel::format
