// parse_chunk_table on arbitrary bytes: the first 8 bytes give the payload
// size, the rest is the section. An accepted section must encode back to
// exactly its own bytes.

#include <cstdint>
#include <cstdlib>
#include <ranges>

#include "quorvel/format/chunk_table.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    auto payload_size = base::load_le<std::uint64_t>(data);
    base::ByteView section(data + 8, size - 8);
    auto records = format::parse_chunk_table(section, payload_size);
    if (!records) return 0;
    if (!std::ranges::equal(format::encode_chunk_table(*records), section)) std::abort();
    return 0;
}
