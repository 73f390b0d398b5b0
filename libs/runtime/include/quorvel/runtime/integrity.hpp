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

// The integrity of a release that has no managed folder, through the sources
// a play session would take it from: its cached manifest must read, and every
// chunk its files name must be in the list and its stored bytes at hand, in
// the shared store or in the container the release was installed from, with
// the stored hash the manifest gives. Files are taken in manifest order and
// their chunks in order; the first failure is reported: Integrity for a
// missing manifest ("missing cached manifest for {}/{}") or chunk ("missing
// encrypted chunk {}; reinstall from Library"), Format for a position past the
// chunk list ("missing chunk {}") or other stored bytes (ChunkAuthentication),
// Io and Json as above. Nothing is decrypted: that needs the data key, which
// the play session has. Reads only; chunks are checked in parallel.
RuntimeResult<void> verify_release_chunks(const std::filesystem::path& runtime_root, std::string_view game_id,
                                          std::string_view release_id, const std::filesystem::path& chunk_store);

}  // namespace quorvel::runtime
