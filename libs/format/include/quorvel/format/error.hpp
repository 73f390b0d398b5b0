/*
 * Failures travel from the point of detection to the caller as values. A function fills one of the
 * small structs below, fail() wraps it as a ContainerError inside std::unexpected, and the Result
 * it returns carries that up. I/O errors take the parallel route through io_failure(). The structs
 * own their texts as std::string, so an error stays valid after the section bytes or index it
 * describes are gone.
 */
#pragma once
// ContainerError: the one failure type of the container format. Each variant
// carries the details of its case; message() renders its one fixed text.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "quorvel/base/variant_error.hpp"

#include "quorvel/base/io.hpp"

namespace quorvel::format {

namespace container_error {
// A cancelled extraction also ends as an I/O error, "Operation canceled", so this case does not
// always mean a failed disk operation.
struct Io {
    base::IoError error;
};
struct InvalidMagic {
    std::array<std::uint8_t, 4> bytes;
};
struct UnsupportedVersion {
    std::uint16_t major;
    std::uint16_t minor;
};
struct InvalidHeaderSize {
    std::uint32_t header_size;
};
struct Truncated {
    std::string section;
    std::uint64_t offset;
    std::uint64_t size;
    std::uint64_t file_len;
};
struct BoundsOverflow {
    std::string section;
};
struct SectionOverlap {
    std::string first;
    std::string second;
};
struct SectionTooLarge {
    std::string section;
    std::uint64_t size;
    std::uint64_t limit;
};
struct MalformedMetadata {
    std::string detail;
};
struct ProhibitedPersonalData {
    std::string detail;
};
// Not limited to the file index: an unknown kind byte in a chunk record also ends here, since both
// tables decode through compression_from_byte and encryption_from_byte. A compression byte of 2
// gives "unknown compression discriminant 2".
struct MalformedIndex {
    std::string detail;
};
struct UnsafePath {
    std::string path;
    std::string reason;
};
struct DuplicatePath {
    std::string path;
};
struct MalformedChunkTable {
    std::string detail;
};
struct CompressionError {
    std::string detail;
};
struct EncryptionError {
    std::string detail;
};
struct ChunkAuthentication {
    std::uint32_t chunk_index;
};
struct MissingKey {};
// Two chunks sealed under one key with the same nonce would share a keystream, which is why a
// repeat is refused.
struct DuplicateNonce {
    std::uint32_t chunk_index;
};
// Empty because unwrap_dek reports every failure alike; a detail here would tell a malformed
// record from a wrong key.
struct DekUnwrap {};
struct IntegrityMismatch {
    std::string path;
    std::string expected;
    std::string computed;
};
struct MalformedAuthentication {
    std::string detail;
};
struct InvalidSignature {
    std::string detail;
};
struct RootHashMismatch {
    std::string signed_hex;
    std::string computed_hex;
};
// All four members are strings, so swapping two in a positional initializer still compiles;
// expected values come first, game before release.
struct IdentityMismatch {
    std::string expected_game;
    std::string expected_release;
    std::string game;
    std::string release;
};
struct FileNotFound {
    std::string path;
};
}  // namespace container_error

// A new struct above must also be listed here before a ContainerError can hold it.
class ContainerError : public base::VariantError<
        container_error::Io, container_error::InvalidMagic, container_error::UnsupportedVersion,
        container_error::InvalidHeaderSize, container_error::Truncated, container_error::BoundsOverflow,
        container_error::SectionOverlap, container_error::SectionTooLarge, container_error::MalformedMetadata,
        container_error::ProhibitedPersonalData, container_error::MalformedIndex, container_error::UnsafePath,
        container_error::DuplicatePath, container_error::MalformedChunkTable, container_error::CompressionError,
        container_error::EncryptionError, container_error::ChunkAuthentication, container_error::MissingKey,
        container_error::DuplicateNonce, container_error::DekUnwrap, container_error::IntegrityMismatch,
        container_error::MalformedAuthentication, container_error::InvalidSignature, container_error::RootHashMismatch,
        container_error::IdentityMismatch, container_error::FileNotFound> {
public:
    using VariantError::VariantError;
    // Deliberately implicit, so a base::IoError converts wherever a ContainerError is expected;
    // IoError itself is not an alternative and has to be wrapped in Io.
    ContainerError(base::IoError error) : VariantError(container_error::Io{std::move(error)}) {}  // NOLINT

    std::string message() const;
};

// The rendered message; the one text form of the error.
inline std::string error_message(const ContainerError& error) { return error.message(); }

// Result<void> serves checks that yield nothing but success or the error.
template <typename T>
using Result = std::expected<T, ContainerError>;

// The failure of a container operation: any variant, ready to return.
template <typename V>
std::unexpected<ContainerError> fail(V&& variant) {
    // The result names no T, so the same call can be returned from a function with any Result
    // type.
    return std::unexpected<ContainerError>(ContainerError(std::forward<V>(variant)));
}

// Turns an I/O failure into the Io variant at the point of return.
inline std::unexpected<ContainerError> io_failure(base::IoError error) {
    return std::unexpected(ContainerError(std::move(error)));
}

}  // namespace quorvel::format
