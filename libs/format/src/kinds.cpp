/*
 * Translates the category, compression and encryption codes of the container between bytes,
 * enumerators and words. An unknown category byte gives an empty optional, which leaves the
 * response to the caller, while an unknown compression or encryption byte is a malformed-index
 * error.
 */
#include "quorvel/format/kinds.hpp"

#include <fmt/format.h>

namespace quorvel::format {

std::string_view category_word(FileCategory category) {
    switch (category) {
        case FileCategory::windows_executable: return "windows_executable";
        case FileCategory::linux_executable: return "linux_executable";
        case FileCategory::macos_bundle_file: return "macos_bundle_file";
        case FileCategory::rpa_archive: return "rpa_archive";
        case FileCategory::rpyc_script: return "rpyc_script";
        case FileCategory::python_library: return "python_library";
        case FileCategory::asset_data: return "asset_data";
        case FileCategory::configuration: return "configuration";
        case FileCategory::other: return "other";
    }
    // Reached only by a value that matches no enumerator, such as one cast from an unchecked
    // number.
    return "other";
}

std::optional<FileCategory> category_from_byte(std::uint8_t byte) {
    // Categories count from 1, so a zero byte is refused too.
    if (byte < 1 || byte > 9) return std::nullopt;
    return static_cast<FileCategory>(byte);
}

Result<CompressionKind> compression_from_byte(std::uint8_t byte) {
    // Only 0 and 1 pass, which keeps the cast below within the known kinds.
    if (byte > 1)
        return fail(container_error::MalformedIndex{fmt::format("unknown compression discriminant {}", byte)});
    return static_cast<CompressionKind>(byte);
}

Result<EncryptionKind> encryption_from_byte(std::uint8_t byte) {
    if (byte > 1) return fail(container_error::MalformedIndex{fmt::format("unknown encryption discriminant {}", byte)});
    return static_cast<EncryptionKind>(byte);
}

}  // namespace quorvel::format
