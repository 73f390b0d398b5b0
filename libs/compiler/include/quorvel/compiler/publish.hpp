#pragma once
// Publishing a signed container as a release tree under an output root:
//
//   games/<game>/releases/<release>/manifest.json   the signed manifest, pretty JSON
//   shared-chunks/<stored hash>.chunk               one file per stored chunk
//
// The chunk store is content-addressed and shared by every game and release:
// a chunk file that already holds the bytes of its hash is left untouched (it
// is read to tell), so publishing a release that shares most chunks with
// earlier ones writes only the new ones; a file there that does not hold them
// (one cut short by a kill, say) is replaced whole. Every file is replaced
// through a temporary name and a rename, never written in place. Nothing is
// deleted, also not after a failure.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvel/compiler/error.hpp"

namespace quorvel::compiler {

struct PublishResult {
    std::filesystem::path manifest_path;
    std::filesystem::path shared_chunk_dir;
    // One line per chunk record, in table order, present chunks included:
    // "shared-chunks/<stored hash>.chunk (content=<first 12 hex digits>)".
    std::vector<std::string> published_chunks;
    std::string package_root_hash_hex;
};

// Fails with Format when the container cannot be opened, is unsigned, or a
// chunk cannot be read or does not hash to its stored hash; with Io when a
// folder or file cannot be written. The signature is not checked. Chunks are
// read and hashed on `workers` threads (0: the hardware's count) and written
// in table order, so the files and the first error are those of one pass in
// table order.
CompilerResult<PublishResult> publish_release(const std::filesystem::path& container_path,
                                              const std::filesystem::path& output_root, std::size_t workers = 0);

// Removes the temporary files that a publisher or another writer of the
// chunk store left when it was killed (base/atomic_file.hpp), from
// "shared-chunks" and from every release folder under the output root.
// Temporary files whose writer still runs stay; failures are ignored.
void remove_abandoned_temporaries(const std::filesystem::path& output_root);

}  // namespace quorvel::compiler
