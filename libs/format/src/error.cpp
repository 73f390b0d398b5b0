/*
 * Turns a container error into one line of text. ContainerError::message visits the variant that
 * holds the error, and the visitor's matching overload formats the fields stored in that
 * alternative. The texts are built on demand, so code that raises an error only fills in the
 * fields.
 */
#include "quorvel/format/error.hpp"

#include <fmt/format.h>

namespace quorvel::format {

namespace ce = container_error;

namespace {

// std::visit needs a call that fits each alternative, so a new error kind without an overload here
// stops the build instead of giving an empty message.
struct Render {
    std::string operator()(const ce::Io& e) const { return fmt::format("I/O error: {}", e.error.message()); }
    // Prints each byte as two uppercase hex digits, so unprintable input stays readable; the
    // letter Q shows as 51.
    std::string operator()(const ce::InvalidMagic& e) const {
        return fmt::format("Invalid magic bytes: expected 'QVL1' (51 56 4C 31), got [{:02X}, {:02X}, {:02X}, {:02X}]",
                           e.bytes[0], e.bytes[1], e.bytes[2], e.bytes[3]);
    }
    // The supported range is fixed text, not a value carried by the error, so it has to be changed
    // together with the version check.
    std::string operator()(const ce::UnsupportedVersion& e) const {
        return fmt::format("Unsupported container format version {}.{} (supported: 1.x)", e.major, e.minor);
    }
    // The error holds only the rejected size. Both bounds are literals in the message and must
    // follow the limits that the header check uses.
    std::string operator()(const ce::InvalidHeaderSize& e) const {
        return fmt::format("Invalid header size {} (minimum 80 bytes, maximum 4096 bytes)", e.header_size);
    }
    std::string operator()(const ce::Truncated& e) const {
        return fmt::format("Truncated container or section '{}' exceeds file length (offset={}, size={}, file_len={})",
                           e.section, e.offset, e.size, e.file_len);
    }
    std::string operator()(const ce::BoundsOverflow& e) const {
        return fmt::format("Integer overflow calculating bounds for section '{}'", e.section);
    }
    std::string operator()(const ce::SectionOverlap& e) const {
        return fmt::format("Overlapping container sections detected between '{}' and '{}'", e.first, e.second);
    }
    std::string operator()(const ce::SectionTooLarge& e) const {
        return fmt::format("Section '{}' declared size {} exceeds safety allocation limit {}", e.section, e.size,
                           e.limit);
    }
    std::string operator()(const ce::MalformedMetadata& e) const {
        return fmt::format("Malformed metadata CBOR: {}", e.detail);
    }
    std::string operator()(const ce::ProhibitedPersonalData& e) const {
        return fmt::format("Prohibited PII or personal field detected in public metadata: {}", e.detail);
    }
    std::string operator()(const ce::MalformedIndex& e) const {
        return fmt::format("Malformed file index: {}", e.detail);
    }
    std::string operator()(const ce::UnsafePath& e) const {
        return fmt::format("Unsafe or invalid normalized path '{}': {}", e.path, e.reason);
    }
    std::string operator()(const ce::DuplicatePath& e) const {
        return fmt::format("Duplicate normalized path in file index: '{}'", e.path);
    }
    // Besides the table parser, extraction uses this kind for a file that refers to a chunk past
    // the end of the table.
    std::string operator()(const ce::MalformedChunkTable& e) const {
        return fmt::format("Malformed chunk table: {}", e.detail);
    }
    std::string operator()(const ce::CompressionError& e) const {
        return fmt::format("Compression error: {}", e.detail);
    }
    std::string operator()(const ce::EncryptionError& e) const { return fmt::format("Encryption error: {}", e.detail); }
    // A failed authentication tag does not reveal its cause, so the message lists the possible
    // ones and gives only the chunk number.
    std::string operator()(const ce::ChunkAuthentication& e) const {
        return fmt::format(
            "Decryption / AEAD authentication failed for chunk {} (tampered ciphertext, wrong key, or mismatched "
            "associated data)",
            e.chunk_index);
    }
    std::string operator()(const ce::MissingKey&) const {
        return "Missing decryption key: container is encrypted, provide authorized DEK or KEK";
    }
    // The chunk named is the later of the two that share a nonce, since validate_chunk_table
    // reports the repeat and not the first use.
    std::string operator()(const ce::DuplicateNonce& e) const {
        return fmt::format("Duplicate AEAD nonce detected at chunk {}; refusing to reuse nonce", e.chunk_index);
    }
    // Carries no detail because unwrap_dek reports its different failures as this one kind.
    std::string operator()(const ce::DekUnwrap&) const {
        return "DEK envelope unwrapping failed (invalid KEK or tampered wrapped key)";
    }
    // The expected hash is the one from the file index and the computed one comes from the
    // extracted bytes; extraction raises this for a wrong length too.
    std::string operator()(const ce::IntegrityMismatch& e) const {
        return fmt::format("File integrity check failed for '{}': expected SHA-256 {}, computed {}", e.path, e.expected,
                           e.computed);
    }
    std::string operator()(const ce::MalformedAuthentication& e) const {
        return fmt::format("Container authentication block missing or malformed: {}", e.detail);
    }
    std::string operator()(const ce::InvalidSignature& e) const {
        return fmt::format("Invalid Ed25519 release signature: {}", e.detail);
    }
    // Both hashes arrive as hex text, with the signed value first and the value computed from the
    // container second.
    std::string operator()(const ce::RootHashMismatch& e) const {
        return fmt::format("Package root hash mismatch: signed manifest has {}, container computed {}", e.signed_hex,
                           e.computed_hex);
    }
    std::string operator()(const ce::IdentityMismatch& e) const {
        return fmt::format("Release identity mismatch: expected game='{}' release='{}', got game='{}' release='{}'",
                           e.expected_game, e.expected_release, e.game, e.release);
    }
    std::string operator()(const ce::FileNotFound& e) const {
        return fmt::format("File not found in container: '{}'", e.path);
    }
};

}  // namespace

std::string ContainerError::message() const { return std::visit(Render{}, value()); }

}  // namespace quorvel::format
