/*
 * Reads, checks and writes the file index: a table of length-prefixed paths followed by fixed-size
 * entries that refer to paths by position. Parsing walks both parts with a bounds check before
 * each variable-length read, then validates the finished index as a whole. Duplicates are found by
 * sorting small keys that carry their original position, with paths compared without regard to
 * ASCII case. There are two ways to encode: one validates everything itself, while the other takes
 * paths already checked by the caller together with the result of the duplicate search.
 */
#include "quorvel/format/file_index.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "first_repeat.hpp"
#include "quorvel/base/utf8.hpp"
#include "quorvel/format/paths.hpp"

namespace quorvel::format {

namespace ce = container_error;

namespace {

// No list is reserved further ahead of the data that fills it.
constexpr std::size_t kMaxReserve = 4096;

std::unexpected<ContainerError> malformed(std::string detail) { return fail(ce::MalformedIndex{std::move(detail)}); }

// Folds only A to Z and ignores the locale, so 'Q' becomes 'q' while the bytes of non-ASCII UTF-8
// characters stay as they are. The hash and the comparison must both use it: if they folded
// differently, equal paths could get different hashes and a duplicate would be missed.
unsigned char fold(char c) {
    auto b = static_cast<unsigned char>(c);
    return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b - 'A' + 'a') : b;
}

// FNV-1a over the folded bytes. It only spreads the paths: equal hashes are
// compared in full, so colliding paths cost time, never correctness.
std::uint64_t folded_hash(std::string_view path) {
    std::uint64_t h = 0xCBF29CE484222325ULL;
    for (char c : path) h = (h ^ fold(c)) * 0x100000001B3ULL;
    return h;
}

// Orders by folded bytes, and a path that is a prefix of the other comes first. "Data/a" and
// "data/A.bin" agree for six bytes, so the shorter one gives -1.
int folded_compare(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]) ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The first path that equals an earlier one once ASCII letters are folded.
template <typename Paths>
std::optional<std::uint32_t> first_duplicate_path(
    const Paths& paths, std::pmr::memory_resource* memory = std::pmr::get_default_resource()) {
    // Only the hash and the position are sorted; the path text stays in `paths`, which must not
    // change during the search.
    struct Key {
        std::uint64_t hash;
        std::uint32_t position;
    };
    std::pmr::vector<Key> keys(memory);
    keys.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        keys.push_back({folded_hash(paths[i]), static_cast<std::uint32_t>(i)});
    // Different hashes settle the order without touching the text. The full comparison runs only
    // on equal hashes, so a collision is not taken for a duplicate.
    auto compare = [&](const Key& a, const Key& b) {
        if (a.hash != b.hash) return a.hash < b.hash ? -1 : 1;
        return folded_compare(paths[a.position], paths[b.position]);
    };
    return detail::first_repeat(
        std::move(keys),
        [&](const Key& a, const Key& b) {
            // Position breaks ties, so the earliest copy leads its run. For "Maps/A", "b",
            // "maps/a" the result is 2, the later spelling.
            int order = compare(a, b);
            return order != 0 ? order < 0 : a.position < b.position;
        },
        [&](const Key& a, const Key& b) { return compare(a, b) == 0; });
}

// The first entry whose file_id an earlier entry has.
std::optional<std::uint32_t> first_duplicate_file_id(const std::vector<IndexEntry>& entries) {
    struct Key {
        std::uint32_t file_id;
        std::uint32_t position;
    };
    std::vector<Key> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        keys.push_back({entries[i].file_id, static_cast<std::uint32_t>(i)});
    // Sorting by id and then position brings equal ids together in table order: ids 7, 3, 7 sort
    // as 3 at 1, 7 at 0, 7 at 2, and the repeat is entry 2.
    return detail::first_repeat(
        std::move(keys),
        [](const Key& a, const Key& b) { return std::tie(a.file_id, a.position) < std::tie(b.file_id, b.position); },
        [](const Key& a, const Key& b) { return a.file_id == b.file_id; });
}

std::unexpected<ContainerError> over_limit() {
    return malformed(fmt::format("file count exceeds limit {}", kMaxIndexPaths));
}

std::size_t encoded_size(const FileIndex& index) {
    // The 12 bytes are the magic and the two 32-bit counts, and each path adds a 2-byte length.
    // Paths "a.txt" and "b/c.txt" give 12 + 7 + 9 = 28 bytes before the entries. This must stay in
    // step with encode_checked, which writes into a buffer of this size.
    std::size_t size = 12 + index.entries.size() * kIndexEntrySize;
    for (const auto& path : index.paths) size += 2 + path.size();
    return size;
}

// Writes the section's encoded_size(index) bytes at `at`.
void encode_checked(const FileIndex& index, std::uint8_t* at) {
    base::ByteCursor put{at};
    put.bytes(kIndexMagic);
    put.le(static_cast<std::uint32_t>(index.paths.size()));
    for (const auto& path : index.paths) {
        // Validation bounds every path to 2048 bytes, well inside the 16-bit length.
        put.le(static_cast<std::uint16_t>(path.size()));
        put.bytes(base::as_bytes(path));
    }
    put.le(static_cast<std::uint32_t>(index.entries.size()));
    for (const auto& e : index.entries) {
        // These writes define the entry layout and must match the offsets that decode_index_entry
        // reads, from file_id at 0 to content_hash at 44.
        put.le(e.file_id);
        put.le(e.path_id);
        put.byte(static_cast<std::uint8_t>(e.file_type));
        put.byte(static_cast<std::uint8_t>(e.compression));
        put.byte(static_cast<std::uint8_t>(e.encryption));
        put.byte(e.flags);
        put.le(e.payload_offset);
        put.le(e.stored_size);
        put.le(e.original_size);
        put.le(e.first_chunk_index);
        put.le(e.chunk_count);
        put.bytes(e.content_hash);
    }
}

base::Bytes encode_checked(const FileIndex& index) {
    base::Bytes out(encoded_size(index));
    encode_checked(index, out.data());
    return out;
}

// Tests only the counts and the duplicate found by the caller. `duplicate` must be a position in
// index.paths, so it has to come from a search over the same list in the same order.
Result<void> check_paths(const FileIndex& index, std::optional<std::uint32_t> duplicate) {
    if (index.paths.size() > kMaxIndexPaths || index.entries.size() > kMaxIndexEntries) return over_limit();
    if (duplicate) return fail(ce::DuplicatePath{index.paths[*duplicate]});
    return {};
}

}  // namespace

Result<IndexEntry> decode_index_entry(std::span<const std::uint8_t, kIndexEntrySize> record) {
    const std::uint8_t* at = record.data();
    auto category = category_from_byte(at[8]);
    if (!category) return malformed(fmt::format("unknown file_type discriminant {}", at[8]));
    auto compression = compression_from_byte(at[9]);
    if (!compression) return std::unexpected(compression.error());
    auto encryption = encryption_from_byte(at[10]);
    if (!encryption) return std::unexpected(encryption.error());

    IndexEntry entry;
    entry.file_id = base::load_le<std::uint32_t>(at);
    entry.path_id = base::load_le<std::uint32_t>(at + 4);
    entry.file_type = *category;
    entry.compression = *compression;
    entry.encryption = *encryption;
    // The flags byte is stored as read; no bit of it is interpreted or rejected here.
    entry.flags = at[11];
    entry.payload_offset = base::load_le<std::uint64_t>(at + 12);
    entry.stored_size = base::load_le<std::uint64_t>(at + 20);
    entry.original_size = base::load_le<std::uint64_t>(at + 28);
    entry.first_chunk_index = base::load_le<std::uint32_t>(at + 36);
    entry.chunk_count = base::load_le<std::uint32_t>(at + 40);
    std::memcpy(entry.content_hash.data(), at + 44, entry.content_hash.size());
    return entry;
}

Result<FileIndex> parse_file_index(base::ByteView section) {
    // Twelve bytes is an index with no paths and no entries: the magic and two zero counts.
    if (section.size() < 12) return malformed("index block shorter than minimum header");
    if (!std::equal(kIndexMagic.begin(), kIndexMagic.end(), section.begin()))
        return malformed("invalid index block magic (expected QVIX)");
    auto path_count = base::load_le<std::uint32_t>(section.data() + 4);
    if (path_count > kMaxIndexPaths) return malformed(fmt::format("path_count {} exceeds limit", path_count));

    FileIndex index;
    // The count is not yet backed by data at this point, so a short section that claims many paths
    // gets only a bounded reservation.
    index.paths.reserve(std::min<std::size_t>(path_count, kMaxReserve));
    std::size_t pos = 8;
    for (std::uint32_t i = 0; i < path_count; ++i) {
        // pos never passes the end of the section, so the subtraction cannot wrap. Comparing what
        // is left also avoids adding an input length to pos.
        if (section.size() - pos < 2) return malformed("truncated path length in path table");
        auto length = base::load_le<std::uint16_t>(section.data() + pos);
        pos += 2;
        if (section.size() - pos < length) return malformed("truncated path string in path table");
        auto bytes = section.subspan(pos, length);
        if (!base::is_valid_utf8(bytes)) return malformed("non-UTF8 path in path table");
        index.paths.emplace_back(base::as_text(bytes));
        pos += length;
    }

    // The path table may have used up the section, so the initial size check does not cover this
    // count.
    if (section.size() - pos < 4) return malformed("truncated entry_count in file index");
    auto entry_count = base::load_le<std::uint32_t>(section.data() + pos);
    pos += 4;
    if (entry_count > kMaxIndexEntries) return malformed(fmt::format("entry_count {} exceeds limit", entry_count));
    std::uint64_t expected = std::uint64_t{entry_count} * kIndexEntrySize;
    std::size_t remaining = section.size() - pos;
    // Entries must fill the rest exactly, with no bytes left over. The decode loop relies on this
    // to take whole entries without another bounds check.
    if (remaining != expected)
        return malformed(fmt::format("index byte length mismatch: expected {} remaining bytes for {} entries, got {}",
                                     expected, entry_count, remaining));

    index.entries.reserve(std::min<std::size_t>(entry_count, kMaxReserve));
    for (std::uint32_t i = 0; i < entry_count; ++i, pos += kIndexEntrySize) {
        auto entry = decode_index_entry(section.subspan(pos).first<kIndexEntrySize>());
        if (!entry) return std::unexpected(entry.error());
        index.entries.push_back(*entry);
    }

    // Runs last because the path references and the duplicate rules need both complete lists.
    if (auto valid = validate_file_index(index); !valid) return std::unexpected(valid.error());
    return index;
}

Result<void> validate_file_index(const FileIndex& index) {
    // The limits come first, so an oversized index is refused before keys are built and sorted for
    // it.
    if (index.paths.size() > kMaxIndexPaths || index.entries.size() > kMaxIndexEntries) return over_limit();

    const auto& paths = index.paths;
    // Found before the loop but reported inside it, so the first bad path in table order decides
    // the error. A path that is both malformed and repeated is reported as malformed.
    auto duplicate_path = first_duplicate_path(paths);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (auto valid = validate_normalized_path(paths[i]); !valid) return std::unexpected(valid.error());
        if (duplicate_path == i) return fail(ce::DuplicatePath{paths[i]});
    }

    const auto& entries = index.entries;
    auto duplicate_id = first_duplicate_file_id(entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        // Once this has passed for the entries, entry_path can find a path for each of them.
        if (entry.path_id >= paths.size())
            return malformed(
                fmt::format("entry file_id={} references out-of-range path_id={}", entry.file_id, entry.path_id));
        if (duplicate_id == i) return malformed(fmt::format("duplicate file_id={}", entry.file_id));
    }
    return {};
}

Result<base::Bytes> encode_file_index(const FileIndex& index) {
    // encode_checked narrows path lengths to 16 bits and does no checks of its own, so validation
    // has to come before it.
    if (auto valid = validate_file_index(index); !valid) return std::unexpected(valid.error());
    return encode_checked(index);
}

// Gives callers the position of the first path that repeats an earlier one, for passing on to
// encode_file_index_of_checked_paths. Scratch keys come from `memory`.
std::optional<std::uint32_t> first_folded_duplicate(std::span<const std::string_view> paths,
                                                    std::pmr::memory_resource* memory) {
    return first_duplicate_path(paths, memory);
}

// Skips path syntax, path references and file ids, so the caller must have made sure of those. An
// overlong path would have its 16-bit length cut off.
Result<base::Bytes> encode_file_index_of_checked_paths(const FileIndex& index, std::optional<std::uint32_t> duplicate) {
    if (auto checked = check_paths(index, duplicate); !checked) return std::unexpected(checked.error());
    return encode_checked(index);
}

Result<void> encode_file_index_of_checked_paths(const FileIndex& index, std::optional<std::uint32_t> duplicate,
                                                base::Buffer& out) {
    // A failed check returns before the buffer is resized, so `out` is left as it was.
    if (auto checked = check_paths(index, duplicate); !checked) return checked;
    out.resize_anew(encoded_size(index));
    encode_checked(index, out.data());
    return {};
}

// Checks the position itself, so it also works on an index that was not validated. The view points
// into index.paths and is good only while that list is unchanged.
Result<std::string_view> entry_path(const FileIndex& index, const IndexEntry& entry) {
    if (entry.path_id >= index.paths.size()) return malformed(fmt::format("missing path_id {}", entry.path_id));
    return std::string_view(index.paths[entry.path_id]);
}

}  // namespace quorvel::format
