#pragma once
// The few reads the packager makes of a build's files. Each opens the file
// without waiting on a FIFO and reads only a regular file (links followed),
// so a device or a pipe planted in a build folder can neither block nor feed
// an endless read; each reads in bounded pieces.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/base/io.hpp"

namespace quorvel::compiler::probe {

// Opens a regular file for reading; anything else fails.
base::IoResult<base::File> open_regular(const std::filesystem::path& path);

// Whether the bytes occur anywhere in the file; false when it cannot be read.
bool file_contains(const std::filesystem::path& path, std::string_view needle);

// The file's first max_lines lines (with their line feeds), when the whole
// file can be read and is valid UTF-8.
std::optional<std::string> leading_lines_if_utf8(const std::filesystem::path& path, std::size_t max_lines);

// The first four bytes, when the file can be read and has at least four.
std::optional<std::array<std::uint8_t, 4>> first_four_bytes(const std::filesystem::path& path);

}  // namespace quorvel::compiler::probe
