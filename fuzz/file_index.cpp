// parse_file_index on arbitrary bytes; an accepted section must encode back
// to exactly its own bytes.

#include <cstdint>
#include <cstdlib>
#include <ranges>

#include "quorvel/format/file_index.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    base::ByteView section(data, size);
    auto index = format::parse_file_index(section);
    if (!index) return 0;
    auto encoded = format::encode_file_index(*index);
    if (!encoded || !std::ranges::equal(*encoded, section)) std::abort();
    return 0;
}
