/*
 * Turns the container's fixed header and its extension into byte arrays with little-endian numbers
 * at fixed offsets and back, writes them out, and checks where the sections lie in the file.
 * Decoding the fixed header judges its magic, version and size but not its section ranges, because
 * the file length is unknown at that point. validate_sections does that part, taking the decoded
 * header, the extension if there is one, and the length. It belongs before read_section, which
 * allocates and reads whatever range it is handed.
 */
#include "quorvel/format/header.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace quorvel::format {

namespace ce = container_error;
using base::load_le;
using base::store_le;

namespace {

// A range takes 16 bytes, the offset in the first 8 and the size in the next 8. The callers'
// offsets 16, 32 and 48 rely on that width.
void store_range(std::uint8_t* at, const SectionRange& range) {
    store_le(at, range.offset);
    store_le(at + 8, range.size);
}

SectionRange load_range(const std::uint8_t* at) { return {load_le<std::uint64_t>(at), load_le<std::uint64_t>(at + 8)}; }

}  // namespace

// The layout is magic at 0, major at 4, minor at 6, header_size at 8, flags at 12, three ranges
// from 16 to 63 and the reserved bytes from 64. decode_container_header reads the same offsets, so
// a field moved here must move there too.
std::array<std::uint8_t, kHeaderSize> encode_container_header(const ContainerHeader& header) {
    std::array<std::uint8_t, kHeaderSize> out{};
    std::copy(header.magic.begin(), header.magic.end(), out.begin());
    store_le(out.data() + 4, header.major);
    store_le(out.data() + 6, header.minor);
    store_le(out.data() + 8, header.header_size);
    store_le(out.data() + 12, header.flags);
    store_range(out.data() + 16, header.metadata);
    store_range(out.data() + 32, header.index);
    store_range(out.data() + 48, header.payload);
    std::copy(header.reserved.begin(), header.reserved.end(), out.begin() + 64);
    return out;
}

Result<ContainerHeader> decode_container_header(const std::array<std::uint8_t, kHeaderSize>& bytes) {
    ContainerHeader header;
    std::copy_n(bytes.begin(), 4, header.magic.begin());
    header.major = load_le<std::uint16_t>(bytes.data() + 4);
    header.minor = load_le<std::uint16_t>(bytes.data() + 6);
    header.header_size = load_le<std::uint32_t>(bytes.data() + 8);
    header.flags = load_le<std::uint32_t>(bytes.data() + 12);
    header.metadata = load_range(bytes.data() + 16);
    header.index = load_range(bytes.data() + 32);
    header.payload = load_range(bytes.data() + 48);
    std::copy_n(bytes.begin() + 64, 16, header.reserved.begin());

    // The magic is tested first, so a file of another kind is reported as such and not as a bad
    // version or size.
    if (header.magic != kContainerMagic) return fail(ce::InvalidMagic{header.magic});
    // A minor version is not a reason to refuse; it only accompanies the error when the major one
    // is not 1.
    if (header.major != 1) return fail(ce::UnsupportedVersion{header.major, header.minor});
    if (header.header_size < kMinHeaderSize || header.header_size > kMaxHeaderSize)
        return fail(ce::InvalidHeaderSize{header.header_size});
    // With the flag set, the extension lies within the declared header, so header_size must hold
    // both structures.
    if ((header.flags & flags::extension_header) != 0 && header.header_size < kHeaderSize + kExtensionHeaderSize)
        return fail(ce::InvalidHeaderSize{header.header_size});
    return header;
}

std::array<std::uint8_t, kExtensionHeaderSize> encode_extension_header(const ExtensionHeader& extension) {
    std::array<std::uint8_t, kExtensionHeaderSize> out{};
    store_range(out.data(), extension.chunk_table);
    std::copy(extension.reserved.begin(), extension.reserved.end(), out.begin() + 16);
    store_range(out.data() + 32, extension.authentication);
    return out;
}

// Decoding cannot fail here: the ranges are taken as they stand and are judged later by
// validate_sections.
ExtensionHeader decode_extension_header(const std::array<std::uint8_t, kExtensionHeaderSize>& bytes) {
    ExtensionHeader extension;
    extension.chunk_table = load_range(bytes.data());
    std::copy_n(bytes.begin() + 16, 16, extension.reserved.begin());
    extension.authentication = load_range(bytes.data() + 32);
    return extension;
}

Result<void> write_container_header(const ContainerHeader& header, base::File& output) {
    if (auto written = output.write_all(encode_container_header(header)); !written) return io_failure(written.error());
    return {};
}

Result<void> write_extension_header(const ExtensionHeader& extension, base::File& output) {
    if (auto written = output.write_all(encode_extension_header(extension)); !written)
        return io_failure(written.error());
    return {};
}

Result<void> validate_sections(const ContainerHeader& header, const std::optional<ExtensionHeader>& extension,
                               std::uint64_t file_len) {
    if (file_len < header.header_size) return fail(ce::Truncated{"header", 0, header.header_size, file_len});

    struct Entry {
        std::string_view name;
        SectionRange range;
        std::optional<std::uint64_t> limit;
    };
    // The header takes part as a section starting at 0, so a section that begins inside it is
    // found by the same overlap test as the others.
    std::vector<Entry> table = {
        {"header", {0, header.header_size}, section_limit::header},
        {"metadata", header.metadata, section_limit::metadata},
        {"index", header.index, section_limit::index},
        {"payload", header.payload, std::nullopt},
    };
    if (extension) {
        // An empty section without its flag is left out. With the flag it is listed even when
        // empty, so its offset must still lie within the file.
        if (extension->chunk_table.size != 0 || (header.flags & flags::chunk_table) != 0)
            table.push_back({"chunk_table", extension->chunk_table, section_limit::chunk_table});
        if (extension->authentication.size != 0 || (header.flags & flags::authentication) != 0)
            table.push_back({"authentication", extension->authentication, section_limit::authentication});
    }

    struct Interval {
        std::uint64_t start;
        std::uint64_t end;
        std::string_view name;
        std::size_t position;  // in table order: breaks ties between equal starts
    };
    std::vector<Interval> kept;
    for (const auto& entry : table) {
        const auto& [offset, size] = entry.range;
        if (entry.limit && size > *entry.limit)
            return fail(ce::SectionTooLarge{std::string(entry.name), size, *entry.limit});
        // Subtracting keeps the test itself from wrapping. With size 10 and offset UINT64_MAX - 9,
        // the sum below would wrap to 0 and pass as inside the file.
        if (offset > UINT64_MAX - size) return fail(ce::BoundsOverflow{std::string(entry.name)});
        if (offset + size > file_len) return fail(ce::Truncated{std::string(entry.name), offset, size, file_len});
        // Empty sections occupy no bytes and so cannot overlap; they leave the table once their
        // bounds have been checked.
        if (size != 0) kept.push_back({offset, offset + size, entry.name, kept.size()});
    }

    std::sort(kept.begin(), kept.end(), [](const Interval& a, const Interval& b) {
        return a.start != b.start ? a.start < b.start : a.position < b.position;
    });
    // Ends are exclusive, so touching sections pass. Comparing neighbours is enough, since without
    // an overlap each end is at most the next start. For [0,128), [128,200) and [190,300), 190 <
    // 200 reports the last two.
    for (std::size_t i = 1; i < kept.size(); ++i)
        if (kept[i].start < kept[i - 1].end)
            return fail(ce::SectionOverlap{std::string(kept[i - 1].name), std::string(kept[i].name)});
    return {};
}

// The buffer is allocated at the full size before anything is read, so the range should already
// have passed validate_sections.
Result<base::Bytes> read_section(const base::File& input, const SectionRange& range) {
    base::Bytes bytes(static_cast<std::size_t>(range.size));
    if (auto read = input.read_exact_at(range.offset, bytes); !read) return io_failure(read.error());
    return bytes;
}

}  // namespace quorvel::format
