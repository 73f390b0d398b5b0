#pragma once
// Files of the shared chunk store as the publisher sees them. A file at a
// chunk's name that holds the bytes of its stored hash stays as it is, and
// so does a folder, which no file can replace. Anything else there (nothing,
// a file cut short by a kill or otherwise wrong, a link to anything but the
// right bytes) is replaced whole through a temporary name in the store and a
// rename; a link is replaced itself, never followed.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "quorvel/base/bytes.hpp"
#include "quorvel/base/io.hpp"

namespace quorvel::compiler::chunk_file {

// Whether the chunk of this stored hash (64 lower-case hexadecimal digits)
// and stored size must be written at path. Reads the file that lies there.
bool must_write(const std::filesystem::path& path, std::string_view stored_hash_hex, std::uint64_t stored_size);

// The bytes as the whole new file at path; the old one stays whole until
// then, and a write that fails leaves no temporary file behind.
base::IoResult<void> write(const std::filesystem::path& path, base::ByteView bytes);

}  // namespace quorvel::compiler::chunk_file
