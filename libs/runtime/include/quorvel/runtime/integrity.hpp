#pragma once
// The integrity check of a managed release: its verified files still there,
// each with the size and SHA-256 its cached manifest lists.

#include <filesystem>
#include <string_view>

#include "quorvel/runtime/error.hpp"

namespace quorvel::runtime {

// Checks the files of the cached manifest of release_id, in manifest order,
// against the managed folder of that release; the first failing entry is
// reported. Integrity for a missing manifest, folder or file or a size or
// SHA-256 that differs (the size first), Io for a file that cannot be read,
// Json for a manifest that does not parse, Format for a manifest path that
// breaks the container path rules. Files the manifest does not list are not
// looked at. Reads only; each file is streamed, never held whole.
RuntimeResult<void> verify_managed_release(const std::filesystem::path& runtime_root, std::string_view game_id,
                                           std::string_view release_id);

}  // namespace quorvel::runtime
