/*
 * Writes and reads the signed block that closes a container as CBOR: a map of four entries, the
 * last of them the release manifest with its file and chunk lists. Writing is split so that the
 * three entries before the manifest, and the manifest entry itself, can be made separately; their
 * bytes only form a whole map when joined in that order. The manifest entry comes either as one
 * buffer or as a row of pieces filled by a worker pool, and both run the same record writers in
 * the same order. Reading goes the other way through nested record readers, each pairing a field
 * table with a switch over positions in it. No signature is checked here.
 */
#include "quorvel/format/authentication_cbor.hpp"

#include <array>
#include <span>

#include "list_pieces.hpp"
#include "quorvel/base/worker_pool.hpp"
#include "quorvel/cbor/encode.hpp"
#include "quorvel/cbor/reader.hpp"
#include "quorvel/cbor/record.hpp"
#include "wrapped_dek_cbor.hpp"

namespace quorvel::format {

namespace {

// ---- writing, in declaration order ----

// The records are written to base::Bytes, or to a manifest piece in a run's
// memory.
template <cbor::ByteOutput Out>
void write_entry(Out& out, std::string_view key, std::string_view text) {
    cbor::write_text(out, key);
    cbor::write_text(out, text);
}

// Takes the 8-, 16- and 32-bit fields too, widened to 64 bits on the call; their declared width
// comes back into play only on reading.
template <cbor::ByteOutput Out>
void write_entry(Out& out, std::string_view key, std::uint64_t value) {
    cbor::write_text(out, key);
    cbor::write_unsigned(out, value);
}

// The map header states the number of entries ahead of them, so adding or dropping a field means
// changing the 9, kFileFields and the switch in read_file together. With a wrong count, a reader
// would take the following bytes for part of this map, or part of this map for what follows.
template <cbor::ByteOutput Out>
void write_file(Out& out, const ManifestFileEntry& f) {
    cbor::write_map_header(out, 9);
    write_entry(out, "file_id", f.file_id);
    write_entry(out, "path", f.path);
    write_entry(out, "category", f.category);
    // A bool passed to write_entry would convert to an integer and go out as 0 or 1, while
    // read_file expects a CBOR boolean here, so key and value are written by hand.
    cbor::write_text(out, "executable");
    cbor::write_bool(out, f.executable);
    write_entry(out, "original_size", f.original_size);
    write_entry(out, "compressed_size", f.compressed_size);
    write_entry(out, "first_chunk_index", f.first_chunk_index);
    write_entry(out, "chunk_count", f.chunk_count);
    write_entry(out, "content_hash_hex", f.content_hash_hex);
}

// As with write_file, the 9 must equal the entries below and agree with kChunkFields and
// read_chunk.
template <cbor::ByteOutput Out>
void write_chunk(Out& out, const ManifestChunkEntry& c) {
    cbor::write_map_header(out, 9);
    write_entry(out, "chunk_index", c.chunk_index);
    write_entry(out, "file_id", c.file_id);
    write_entry(out, "content_id", c.content_id);
    write_entry(out, "stored_hash_hex", c.stored_hash_hex);
    write_entry(out, "uncompressed_size", c.uncompressed_size);
    write_entry(out, "stored_size", c.stored_size);
    write_entry(out, "compression", c.compression);
    write_entry(out, "encryption", c.encryption);
    write_entry(out, "nonce_hex", c.nonce_hex);
}

// The manifest's map up to its files: its header, every entry before
// "files", and the files' array header.
template <cbor::ByteOutput Out>
void write_manifest_head(Out& out, const ReleaseManifest& m) {
    // An absent wrapped_dek is left out altogether instead of being written as null, so the count
    // drops with it: 14 entries up to created_at, then files and chunks make 16, and the wrapped
    // key makes 17.
    cbor::write_map_header(out, m.wrapped_dek ? 17 : 16);
    write_entry(out, "manifest_version", m.manifest_version);
    write_entry(out, "game_id", m.game_id);
    write_entry(out, "release_id", m.release_id);
    write_entry(out, "build_id", m.build_id);
    write_entry(out, "game_name", m.game_name);
    write_entry(out, "platform", m.platform);
    write_entry(out, "architecture", m.architecture);
    write_entry(out, "entry_point", m.entry_point);
    write_entry(out, "package_root_hash_hex", m.package_root_hash_hex);
    write_entry(out, "file_count", m.file_count);
    write_entry(out, "chunk_count", m.chunk_count);
    write_entry(out, "total_original_size", m.total_original_size);
    write_entry(out, "total_stored_size", m.total_stored_size);
    write_entry(out, "created_at", m.created_at);
    if (m.wrapped_dek) {
        cbor::write_text(out, "wrapped_dek");
        cbor::write_map_header(out, 3);
        write_entry(out, "key_version", m.wrapped_dek->key_version);
        write_entry(out, "nonce_hex", m.wrapped_dek->nonce_hex);
        write_entry(out, "ciphertext_hex", m.wrapped_dek->ciphertext_hex);
    }
    // The array header promises files.size() records, so exactly that many write_file outputs must
    // follow before write_chunks_head. The length comes from the list itself, not from file_count.
    cbor::write_text(out, "files");
    cbor::write_array_header(out, m.files.size());
}

// Belongs directly behind the last file record: CBOR arrays of known length have no end mark, so
// the next item read there is already this key.
template <cbor::ByteOutput Out>
void write_chunks_head(Out& out, const ReleaseManifest& m) {
    cbor::write_text(out, "chunks");
    cbor::write_array_header(out, m.chunks.size());
}

// Room for the records at once: a manifest of many files is many MiB, and
// growing by doubling copies it and faults its pages again.
std::size_t files_estimate(std::span<const ManifestFileEntry> files) {
    std::size_t estimate = 0;
    // The 160 stands for what does not vary much: the nine keys with their one-byte heads take 110
    // bytes, the map header 1, the boolean 1, and the five integers at most 33, which leaves 15
    // for the heads of the three texts. A low guess costs only a regrowth, not correctness.
    for (const auto& f : files) estimate += 160 + f.path.size() + f.category.size() + f.content_hash_hex.size();
    return estimate;
}

std::size_t chunks_estimate(std::span<const ManifestChunkEntry> chunks) {
    std::size_t estimate = 0;
    // The same reckoning for a chunk: 110 bytes of keys, 1 of map header and at most 24 for the
    // four 32-bit and two 8-bit integers, with the rest of the 180 for text heads and slack.
    for (const auto& c : chunks) estimate += 180 + c.content_id.size() + c.stored_hash_hex.size() + c.nonce_hex.size();
    return estimate;
}

// ---- reading ----

constexpr std::array<cbor::Field, 9> kFileFields = {{
    {"file_id"},
    {"path"},
    {"category"},
    {"executable"},
    {"original_size"},
    {"compressed_size"},
    {"first_chunk_index"},
    {"chunk_count"},
    {"content_hash_hex"},
}};

// The position of a name in this table is the number the switch in read_chunk receives, so the two
// must be reordered together. The other field tables are tied to their readers in the same way.
constexpr std::array<cbor::Field, 9> kChunkFields = {{
    {"chunk_index"},
    {"file_id"},
    {"content_id"},
    {"stored_hash_hex"},
    {"uncompressed_size"},
    {"stored_size"},
    {"compression"},
    {"encryption"},
    {"nonce_hex"},
}};

// Only wrapped_dek carries the false, matching the writer, which leaves that entry out when there
// is no wrapped key.
constexpr std::array<cbor::Field, 17> kManifestFields = {{
    {"manifest_version"},
    {"game_id"},
    {"release_id"},
    {"build_id"},
    {"game_name"},
    {"platform"},
    {"architecture"},
    {"entry_point"},
    {"package_root_hash_hex"},
    {"file_count"},
    {"chunk_count"},
    {"total_original_size"},
    {"total_stored_size"},
    {"created_at"},
    {"wrapped_dek", false},
    {"files"},
    {"chunks"},
}};

constexpr std::array<cbor::Field, 4> kBlockFields = {{
    {"algorithm"},
    {"signer_public_key_hex"},
    {"signature_hex"},
    {"manifest"},
}};

// T is deduced from the record's member, so changing a member's type in the record also changes
// the width at which it is read.
template <typename T>
auto read_uint(cbor::Reader& reader, T& field) {
    return cbor::store(field, cbor::read_unsigned<T>(reader));
}

auto read_text(cbor::Reader& reader, std::string& field) { return cbor::store(field, cbor::read_text(reader)); }

// read_record drives the loop over the entries and calls the lambda with a position in
// kFileFields; the lambda must then consume exactly that entry's value from the same reader. An
// error from any field ends in an error for the whole record, so a half-filled entry is not
// returned.
cbor::Result<ManifestFileEntry> read_file(cbor::Reader& reader) {
    ManifestFileEntry f;
    auto done = cbor::read_record(reader, kFileFields, [&](std::size_t field) -> cbor::Result<void> {
        switch (field) {
            case 0: return read_uint(reader, f.file_id);
            case 1: return read_text(reader, f.path);
            case 2: return read_text(reader, f.category);
            case 3: return cbor::store(f.executable, cbor::read_bool(reader));
            case 4: return read_uint(reader, f.original_size);
            case 5: return read_uint(reader, f.compressed_size);
            case 6: return read_uint(reader, f.first_chunk_index);
            case 7: return read_uint(reader, f.chunk_count);
            default: return read_text(reader, f.content_hash_hex);
        }
    });
    if (!done) return std::unexpected(done.error());
    return f;
}

cbor::Result<ManifestChunkEntry> read_chunk(cbor::Reader& reader) {
    ManifestChunkEntry c;
    auto done = cbor::read_record(reader, kChunkFields, [&](std::size_t field) -> cbor::Result<void> {
        switch (field) {
            case 0: return read_uint(reader, c.chunk_index);
            case 1: return read_uint(reader, c.file_id);
            case 2: return read_text(reader, c.content_id);
            case 3: return read_text(reader, c.stored_hash_hex);
            case 4: return read_uint(reader, c.uncompressed_size);
            case 5: return read_uint(reader, c.stored_size);
            case 6: return read_uint(reader, c.compression);
            case 7: return read_uint(reader, c.encryption);
            default: return read_text(reader, c.nonce_hex);
        }
    });
    if (!done) return std::unexpected(done.error());
    return c;
}

// file_count and chunk_count are kept as they were read and not compared here with the lengths of
// files and chunks; a caller that needs them to agree has to compare them.
cbor::Result<ReleaseManifest> read_manifest(cbor::Reader& reader) {
    ReleaseManifest m;
    auto done = cbor::read_record(reader, kManifestFields, [&](std::size_t field) -> cbor::Result<void> {
        switch (field) {
            case 0: return read_uint(reader, m.manifest_version);
            case 1: return read_text(reader, m.game_id);
            case 2: return read_text(reader, m.release_id);
            case 3: return read_text(reader, m.build_id);
            case 4: return read_text(reader, m.game_name);
            case 5: return read_text(reader, m.platform);
            case 6: return read_text(reader, m.architecture);
            case 7: return read_text(reader, m.entry_point);
            case 8: return read_text(reader, m.package_root_hash_hex);
            case 9: return read_uint(reader, m.file_count);
            case 10: return read_uint(reader, m.chunk_count);
            case 11: return read_uint(reader, m.total_original_size);
            case 12: return read_uint(reader, m.total_stored_size);
            case 13: return read_text(reader, m.created_at);
            case 14:
                return cbor::store(m.wrapped_dek,
                                   cbor::read_optional(reader, [&] { return detail::read_wrapped_dek(reader); }));
            // The nested readers share this reader, so each list element starts where the one
            // before it stopped.
            case 15:
                return cbor::store(m.files, cbor::read_list<ManifestFileEntry>(reader, "struct ManifestFileEntry",
                                                                               [&] { return read_file(reader); }));
            default:
                return cbor::store(m.chunks, cbor::read_list<ManifestChunkEntry>(reader, "struct ManifestChunkEntry",
                                                                                 [&] { return read_chunk(reader); }));
        }
    });
    if (!done) return std::unexpected(done.error());
    return m;
}

cbor::Result<AuthenticationBlock> read_block(cbor::Reader& reader) {
    AuthenticationBlock block;
    auto done = cbor::read_record(reader, kBlockFields, [&](std::size_t field) -> cbor::Result<void> {
        switch (field) {
            case 0: return read_text(reader, block.algorithm);
            case 1: return read_text(reader, block.signer_public_key_hex);
            case 2: return read_text(reader, block.signature_hex);
            default: return cbor::store(block.manifest, read_manifest(reader));
        }
    });
    if (!done) return std::unexpected(done.error());
    return block;
}

}  // namespace

// The header already counts four entries though three follow, so these bytes are not a complete
// CBOR item until the output of encode_manifest_entry, or the joined pieces, is put behind them.
base::Bytes encode_authentication_head(const AuthenticationBlock& block) {
    base::Bytes out;
    cbor::write_map_header(out, 4);
    write_entry(out, "algorithm", block.algorithm);
    write_entry(out, "signer_public_key_hex", block.signer_public_key_hex);
    write_entry(out, "signature_hex", block.signature_hex);
    return out;
}

// Produces the block's fourth entry, key and value, rather than a manifest standing alone: the
// result starts with the text "manifest" and has no map header of its own around it.
base::Bytes encode_manifest_entry(const ReleaseManifest& manifest) {
    base::Bytes out;
    // The 1024 is for the manifest's own entries ahead of the lists; the estimates cover the
    // records.
    out.reserve(1024 + files_estimate(manifest.files) + chunks_estimate(manifest.chunks));
    cbor::write_text(out, "manifest");
    write_manifest_head(out, manifest);
    for (const auto& f : manifest.files) write_file(out, f);
    write_chunks_head(out, manifest);
    for (const auto& c : manifest.chunks) write_chunk(out, c);
    return out;
}

// Joined in index order, the pieces give the same bytes as encode_manifest_entry. The vector gets
// its full length before any work starts and does not grow afterwards, so the workers can hold
// references into it, each filling a piece of its own without a lock.
std::pmr::vector<ManifestPiece> encode_manifest_entry_pieces(const ReleaseManifest& manifest, base::WorkerPool& pool,
                                                             std::pmr::memory_resource* memory) {
    const detail::ListPieces lists(manifest.files.size(), manifest.chunks.size());
    // The manifest's head, the files' pieces, the chunks' head, their pieces.
    std::pmr::vector<ManifestPiece> pieces(2 + lists.count(), memory);
    // Maps a list piece to its slot, skipping the manifest's head and, for chunk pieces, also the
    // chunks' head. With 2 file pieces and 3 chunk pieces there are 7 slots: head 0, files 1 and
    // 2, chunks' head 3, and chunk piece 2 lands in 1 + 2 + 1 = 4.
    auto place = [&](std::size_t piece) { return 1 + piece + (lists.of_files(piece) ? 0 : 1); };
    cbor::write_text(pieces[0], "manifest");
    write_manifest_head(pieces[0], manifest);
    // The slot right after the last file piece, the one that place leaves free.
    write_chunks_head(pieces[1 + lists.file_pieces()], manifest);
    lists.for_each(&pool, [&](std::size_t piece) {
        ManifestPiece& out = pieces[place(piece)];
        if (lists.of_files(piece)) {
            // begin and end count within the piece's own list, so a chunk piece's range starts
            // from the first chunk and not from the number of files.
            const auto part =
                std::span(manifest.files).subspan(lists.begin(piece), lists.end(piece) - lists.begin(piece));
            out.reserve(files_estimate(part));
            for (const auto& f : part) write_file(out, f);
        } else {
            const auto part =
                std::span(manifest.chunks).subspan(lists.begin(piece), lists.end(piece) - lists.begin(piece));
            out.reserve(chunks_estimate(part));
            for (const auto& c : part) write_chunk(out, c);
        }
    });
    return pieces;
}

Result<base::Bytes> encode_authentication_block(const AuthenticationBlock& block) {
    base::Bytes out = encode_authentication_head(block);
    base::append(out, encode_manifest_entry(block.manifest));
    return out;
}

Result<AuthenticationBlock> decode_authentication_block(base::ByteView bytes) {
    cbor::Reader reader(bytes);
    auto block = read_block(reader);
    // The CBOR error is turned into the container's own error type here, keeping only its message,
    // so callers deal with one kind of error.
    if (!block) return fail(container_error::MalformedAuthentication{block.error().message()});
    return std::move(*block);
}

}  // namespace quorvel::format
