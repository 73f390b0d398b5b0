#pragma once
// The file index section ("QVIX"): the table of stored paths and one 76-byte
// entry per file, little-endian throughout.
//
//   "QVIX" | path_count u32 | path_count x (length u16, UTF-8 bytes)
//          | entry_count u32 | entry_count x 76-byte entry

#include <array>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/sha256.hpp"
#include "quorvel/format/error.hpp"
#include "quorvel/format/kinds.hpp"

namespace quorvel::format {

inline constexpr std::array<std::uint8_t, 4> kIndexMagic = {'Q', 'V', 'I', 'X'};
inline constexpr std::uint32_t kMaxIndexPaths = 500000;
inline constexpr std::uint32_t kMaxIndexEntries = 500000;
inline constexpr std::size_t kIndexEntrySize = 76;

struct IndexEntry {
    std::uint32_t file_id = 0;
    std::uint32_t path_id = 0;  // position in FileIndex::paths
    FileCategory file_type = FileCategory::other;
    CompressionKind compression = CompressionKind::none;
    EncryptionKind encryption = EncryptionKind::none;
    std::uint8_t flags = 0;  // bit 0: executable; other bits carried unchanged
    std::uint64_t payload_offset = 0;
    std::uint64_t stored_size = 0;
    std::uint64_t original_size = 0;
    std::uint32_t first_chunk_index = 0;
    std::uint32_t chunk_count = 0;
    base::Digest content_hash{};

    bool executable() const { return (flags & 0x01) != 0; }

    friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

struct FileIndex {
    std::vector<std::string> paths;  // the path table; a path's position is its path_id
    std::vector<IndexEntry> entries;

    friend bool operator==(const FileIndex&, const FileIndex&) = default;
};

// Decodes the whole section and applies validate_file_index.
Result<FileIndex> parse_file_index(base::ByteView section);

// One entry; checks file_type, compression and encryption, in that order.
Result<IndexEntry> decode_index_entry(std::span<const std::uint8_t, kIndexEntrySize> record);

// The limits; every path a normalized path, no two equal once ASCII letters
// are folded; every path_id inside the table; no file_id twice.
Result<void> validate_file_index(const FileIndex& index);

// validate_file_index, then the section bytes.
Result<base::Bytes> encode_file_index(const FileIndex& index);

// The position of the first path equal to an earlier one once ASCII letters
// are folded: the duplicate validate_file_index refuses. Its working list is
// made in `memory`.
std::optional<std::uint32_t> first_folded_duplicate(
    std::span<const std::string_view> paths, std::pmr::memory_resource* memory = std::pmr::get_default_resource());
// encode_file_index for an index of one entry per path (file_id = position +
// 1, path_id = position) whose paths each passed validate_normalized_path,
// given their first_folded_duplicate: the same bytes or the same refusal,
// for a writer that checks its paths while it writes its payload.
Result<base::Bytes> encode_file_index_of_checked_paths(const FileIndex& index, std::optional<std::uint32_t> duplicate);
// The same into `out`, whose bytes it replaces: for a writer that keeps its
// sections in a run's memory.
Result<void> encode_file_index_of_checked_paths(const FileIndex& index, std::optional<std::uint32_t> duplicate,
                                                base::Buffer& out);

// The entry's path, a view into index.paths; MalformedIndex "missing
// path_id {}" when path_id is outside the table.
Result<std::string_view> entry_path(const FileIndex& index, const IndexEntry& entry);

}  // namespace quorvel::format
