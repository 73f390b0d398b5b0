#pragma once
// Normalized paths: the relative '/'-separated texts by which a container, a
// release manifest and the packager name the files of a game, and the one way
// such a path becomes a file-system path below a folder.

#include <filesystem>
#include <string_view>

#include "quorvel/format/error.hpp"

namespace quorvel::format {

inline constexpr std::size_t kMaxNormalizedPathBytes = 2048;

// Success, or UnsafePath carrying the whole path and the first rule it breaks.
Result<void> validate_normalized_path(std::string_view path);

// Whether safe_extract_path would accept the path below any root: the stored
// path itself, '/'-separated, can then name a file below an open folder.
Result<void> check_extract_path(std::string_view path);

// root joined with the path's segments, one level each. Checks the path and
// each segment's parse; looks at nothing on disk.
Result<std::filesystem::path> safe_extract_path(const std::filesystem::path& root, std::string_view path);

}  // namespace quorvel::format
