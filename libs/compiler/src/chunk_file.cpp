/*
 * Leaves a chunk file alone when it is a folder or already intact, and otherwise lets it be
 * replaced atomically.
 */
#include "chunk_file.hpp"

#include <sys/stat.h>

#include "quorvel/base/atomic_file.hpp"
#include "quorvel/runtime/chunk_store.hpp"

namespace quorvel::compiler::chunk_file {

bool must_write(const std::filesystem::path& path, std::string_view stored_hash_hex, std::uint64_t stored_size) {
    struct stat st {};
    // When stat fails, as for a missing file, the intact check decides.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    return !runtime::chunk_file_is_intact(path, stored_hash_hex, stored_size);
}

base::IoResult<void> write(const std::filesystem::path& path, base::ByteView bytes) {
    return base::write_file_atomic(path, bytes);
}

}  // namespace quorvel::compiler::chunk_file
