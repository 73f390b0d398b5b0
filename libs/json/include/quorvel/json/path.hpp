#pragma once
// File-system paths as JSON strings. A path is a run of bytes on this system;
// only one that is valid UTF-8 has a JSON string, so writing one can fail.

#include <filesystem>

#include "quorvel/json/reader.hpp"
#include "quorvel/json/writer.hpp"

namespace quorvel::json {

// Writes the path's text as a string value, or fails with PathNotUtf8
// ("path contains invalid UTF-8 characters") and writes nothing.
Status write_path(Writer& writer, const std::filesystem::path& path);

}  // namespace quorvel::json
