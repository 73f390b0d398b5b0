#pragma once
// The 80-byte fixed header at offset 0, the 48-byte extension header at
// offset 80, and the section table they describe.

#include <array>
#include <cstdint>
#include <optional>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/format/error.hpp"

namespace quorvel::format {

inline constexpr std::array<std::uint8_t, 4> kContainerMagic = {0x51, 0x56, 0x4C, 0x31};  // "QVL1"
inline constexpr std::size_t kHeaderSize = 80;
inline constexpr std::size_t kExtensionHeaderSize = 48;
inline constexpr std::uint32_t kWrittenHeaderSize = 128;
inline constexpr std::uint32_t kMinHeaderSize = 80;
inline constexpr std::uint32_t kMaxHeaderSize = 4096;

namespace flags {
inline constexpr std::uint32_t encrypted = 0x01;
inline constexpr std::uint32_t extension_header = 0x02;
inline constexpr std::uint32_t authentication = 0x08;
inline constexpr std::uint32_t chunk_table = 0x10;
inline constexpr std::uint32_t compressed = 0x20;
}  // namespace flags

namespace section_limit {
inline constexpr std::uint64_t header = 4096;
inline constexpr std::uint64_t metadata = 16777216;
inline constexpr std::uint64_t index = 134217728;
inline constexpr std::uint64_t chunk_table = 134217728;
inline constexpr std::uint64_t authentication = 16777216;
}  // namespace section_limit

struct SectionRange {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    friend bool operator==(const SectionRange&, const SectionRange&) = default;
};

struct ContainerHeader {
    std::array<std::uint8_t, 4> magic = kContainerMagic;
    std::uint16_t major = 1;
    std::uint16_t minor = 0;
    std::uint32_t header_size = kWrittenHeaderSize;
    std::uint32_t flags = 0;
    SectionRange metadata;
    SectionRange index;
    SectionRange payload;
    std::array<std::uint8_t, 16> reserved{};
    friend bool operator==(const ContainerHeader&, const ContainerHeader&) = default;
};

struct ExtensionHeader {
    SectionRange chunk_table;
    std::array<std::uint8_t, 16> reserved{};
    SectionRange authentication;
    friend bool operator==(const ExtensionHeader&, const ExtensionHeader&) = default;
};

std::array<std::uint8_t, kHeaderSize> encode_container_header(const ContainerHeader& header);
Result<ContainerHeader> decode_container_header(const std::array<std::uint8_t, kHeaderSize>& bytes);

std::array<std::uint8_t, kExtensionHeaderSize> encode_extension_header(const ExtensionHeader& extension);
// Performs no check; validate_sections checks the ranges.
ExtensionHeader decode_extension_header(const std::array<std::uint8_t, kExtensionHeaderSize>& bytes);

// Append the encoded headers at the output's current position.
Result<void> write_container_header(const ContainerHeader& header, base::File& output);
Result<void> write_extension_header(const ExtensionHeader& extension, base::File& output);

// Checks the section table against the file length: limits, bounds and
// overlaps, first failure in table order. Pass the extension header only when
// the header's flag 0x02 is set.
Result<void> validate_sections(const ContainerHeader& header, const std::optional<ExtensionHeader>& extension,
                               std::uint64_t file_len);

// The bytes of one section, read with one positioned exact read. Call only
// after validate_sections accepted the table.
Result<base::Bytes> read_section(const base::File& input, const SectionRange& range);

}  // namespace quorvel::format
