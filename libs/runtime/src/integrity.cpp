#include "quorvel/runtime/integrity.hpp"

#include <fmt/format.h>

#include "file_digest.hpp"
#include "quorvel/base/utf8.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/manifest_json.hpp"
#include "quorvel/format/paths.hpp"
#include "quorvel/runtime/file_checks.hpp"
#include "quorvel/runtime/layout.hpp"

namespace quorvel::runtime {

namespace fs = std::filesystem;

namespace {

std::unexpected<RuntimeError> integrity(std::string detail) {
    return runtime_failure(runtime_error::Integrity{std::move(detail)});
}

}  // namespace

RuntimeResult<void> verify_managed_release(const fs::path& runtime_root, std::string_view game_id,
                                           std::string_view release_id) {
    const fs::path manifest_path = cached_manifest_path(runtime_root, game_id, release_id);
    if (!has_metadata(manifest_path))
        return integrity(fmt::format("missing cached manifest for {}/{}", game_id, release_id));
    auto bytes = base::read_file(manifest_path);
    if (!bytes) return io_failure(bytes.error());
    auto manifest = format::release_manifest_from_json_bytes(*bytes);
    if (!manifest) return json_failure(manifest.error());

    const fs::path managed = managed_release_dir(runtime_root, game_id, release_id);
    if (!has_metadata(managed))
        return integrity(fmt::format("missing managed directory '{}'", base::lossy_utf8(managed.native())));

    for (const auto& entry : manifest->files) {
        auto path = format::safe_extract_path(managed, entry.path);
        if (!path) return format_failure(path.error());
        if (!is_existing_file(*path))
            return integrity(fmt::format("missing required file '{}' in managed installation", entry.path));
        auto digest = digest_file(*path);
        if (!digest) return io_failure(digest.error());
        if (digest->size != entry.original_size)
            return integrity(fmt::format("size mismatch on '{}': expected {}, got {}", entry.path, entry.original_size,
                                         digest->size));
        const std::string computed = format::digest_to_hex(digest->digest);
        if (computed != entry.content_hash_hex)
            return integrity(fmt::format("SHA-256 mismatch on '{}': expected {}, got {}", entry.path,
                                         entry.content_hash_hex, computed));
    }
    return {};
}

}  // namespace quorvel::runtime
