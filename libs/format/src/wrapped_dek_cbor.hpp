/*
 * Decodes a WrappedDek from a CBOR record of three text fields, stopping with the reader's error
 * if the record cannot be read.
 */
#pragma once
// The CBOR record of a WrappedDek, which both the metadata and the
// authentication block carry.

#include <array>

#include "quorvel/cbor/reader.hpp"
#include "quorvel/cbor/record.hpp"
#include "quorvel/format/records.hpp"

namespace quorvel::format::detail {

// The order matters: a name's position here is the case number in read_wrapped_dek, so key_version
// is field 0.
inline constexpr std::array<cbor::Field, 3> kWrappedDekFields = {{{"key_version"}, {"nonce_hex"}, {"ciphertext_hex"}}};

inline cbor::Result<WrappedDek> read_wrapped_dek(cbor::Reader& reader) {
    WrappedDek dek;
    auto done = cbor::read_record(reader, kWrappedDekFields, [&](std::size_t field) -> cbor::Result<void> {
        switch (field) {
            case 0: return cbor::store(dek.key_version, cbor::read_text(reader));
            case 1: return cbor::store(dek.nonce_hex, cbor::read_text(reader));
            // Takes field 2, and would also take a fourth name added to the table without its own
            // case.
            default: return cbor::store(dek.ciphertext_hex, cbor::read_text(reader));
        }
    });
    if (!done) return std::unexpected(done.error());
    return dek;
}

}  // namespace quorvel::format::detail
