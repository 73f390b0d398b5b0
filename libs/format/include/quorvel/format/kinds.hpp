#pragma once
// The three one-byte value types of the file index and the chunk table.

#include <cstdint>
#include <optional>
#include <string_view>

#include "quorvel/format/error.hpp"

namespace quorvel::format {

// What a file of a game is; stored as file_type 1 to 9, listed in manifests
// by its word.
enum class FileCategory : std::uint8_t {
    windows_executable = 1,
    linux_executable = 2,
    macos_bundle_file = 3,
    rpa_archive = 4,
    rpyc_script = 5,
    python_library = 6,
    asset_data = 7,
    configuration = 8,
    other = 9,
};

enum class CompressionKind : std::uint8_t { none = 0, zstd = 1 };
enum class EncryptionKind : std::uint8_t { none = 0, xchacha20_poly1305 = 1 };

std::string_view category_word(FileCategory category);
// The category stored as this byte; nullopt for 0 and 10 to 255.
std::optional<FileCategory> category_from_byte(std::uint8_t byte);

// MalformedIndex "unknown compression discriminant {}" for any byte but 0 and 1.
Result<CompressionKind> compression_from_byte(std::uint8_t byte);
// MalformedIndex "unknown encryption discriminant {}" for any byte but 0 and 1.
Result<EncryptionKind> encryption_from_byte(std::uint8_t byte);

}  // namespace quorvel::format
