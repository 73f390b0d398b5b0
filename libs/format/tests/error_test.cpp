/*
 * Pins the text that error_message produces for container errors by comparing a table of sample
 * values with complete literal messages. The samples are built directly, without parsing a
 * container, so a mismatch points at the wording or at the order of the inserted fields. A
 * deliberate change of wording has to be made in this table too.
 */
#include <gtest/gtest.h>

#include "quorvel/format/error.hpp"

using namespace quorvel::format;
namespace ce = container_error;

TEST(ContainerError, EveryVariantRendersItsFixedMessage) {
    // Pairs one error value with its whole message. The differing alternatives all convert to
    // ContainerError, which lets a single array hold them.
    struct Case {
        ContainerError error;
        const char* message;
    };
    // Samples are picked to expose formatting slips. The magic bytes include 0x03, which must
    // print as 03, and 0x4B, which must print in upper case. Chunk 4294967295 is the largest
    // 32-bit value and would show as -1 if treated as signed. An empty path still gets its quotes.
    // Where a message inserts several strings, the samples differ (g, r, g2, r2), because swapped
    // fields of one type would still compile.
    const Case cases[] = {
        {quorvel::base::IoError::unexpected_eof(), "I/O error: failed to fill whole buffer"},
        {ce::InvalidMagic{{0x50, 0x4B, 0x03, 0x04}},
         "Invalid magic bytes: expected 'QVL1' (51 56 4C 31), got [50, 4B, 03, 04]"},
        {ce::InvalidMagic{{'a', 'b', 'c', 'd'}},
         "Invalid magic bytes: expected 'QVL1' (51 56 4C 31), got [61, 62, 63, 64]"},
        {ce::UnsupportedVersion{2, 7}, "Unsupported container format version 2.7 (supported: 1.x)"},
        {ce::InvalidHeaderSize{79}, "Invalid header size 79 (minimum 80 bytes, maximum 4096 bytes)"},
        {ce::Truncated{"header", 0, 128, 100},
         "Truncated container or section 'header' exceeds file length (offset=0, size=128, file_len=100)"},
        {ce::BoundsOverflow{"chunk_payload"}, "Integer overflow calculating bounds for section 'chunk_payload'"},
        {ce::SectionOverlap{"header", "metadata"},
         "Overlapping container sections detected between 'header' and 'metadata'"},
        {ce::SectionTooLarge{"metadata", 16777217, 16777216},
         "Section 'metadata' declared size 16777217 exceeds safety allocation limit 16777216"},
        {ce::MalformedMetadata{"entry_point must be non-empty"},
         "Malformed metadata CBOR: entry_point must be non-empty"},
        {ce::ProhibitedPersonalData{"Contact_Email"},
         "Prohibited PII or personal field detected in public metadata: Contact_Email"},
        {ce::MalformedIndex{"missing path_id 3"}, "Malformed file index: missing path_id 3"},
        {ce::UnsafePath{"", "path cannot be empty"}, "Unsafe or invalid normalized path '': path cannot be empty"},
        {ce::DuplicatePath{"game/data.rpa"}, "Duplicate normalized path in file index: 'game/data.rpa'"},
        {ce::MalformedChunkTable{"chunk 9 out of bounds"}, "Malformed chunk table: chunk 9 out of bounds"},
        {ce::CompressionError{"Unknown frame descriptor"}, "Compression error: Unknown frame descriptor"},
        {ce::EncryptionError{"failed to wrap DEK"}, "Encryption error: failed to wrap DEK"},
        {ce::ChunkAuthentication{4294967295u},
         "Decryption / AEAD authentication failed for chunk 4294967295 (tampered ciphertext, wrong key, or "
         "mismatched associated data)"},
        {ce::MissingKey{}, "Missing decryption key: container is encrypted, provide authorized DEK or KEK"},
        {ce::DuplicateNonce{12}, "Duplicate AEAD nonce detected at chunk 12; refusing to reuse nonce"},
        {ce::DekUnwrap{}, "DEK envelope unwrapping failed (invalid KEK or tampered wrapped key)"},
        {ce::IntegrityMismatch{"game/a.rpy", "aa", "bb"},
         "File integrity check failed for 'game/a.rpy': expected SHA-256 aa, computed bb"},
        {ce::MalformedAuthentication{"container lacks Authentication Data block"},
         "Container authentication block missing or malformed: container lacks Authentication Data block"},
        {ce::InvalidSignature{"invalid signature_hex"}, "Invalid Ed25519 release signature: invalid signature_hex"},
        {ce::RootHashMismatch{"AB", "ab"}, "Package root hash mismatch: signed manifest has AB, container computed ab"},
        {ce::IdentityMismatch{"g", "r", "g2", "r2"},
         "Release identity mismatch: expected game='g' release='r', got game='g2' release='r2'"},
        {ce::FileNotFound{"x"}, "File not found in container: 'x'"},
    };
    // EXPECT_EQ rather than ASSERT_EQ lets the loop go on after a mismatch, so one run lists all
    // the messages that changed; the printed strings tell which entry failed.
    for (const auto& c : cases) EXPECT_EQ(error_message(c.error), c.message);
}
