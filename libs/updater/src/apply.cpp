/*
 * Installs one signed release and makes it the game's active one. apply_release_manifest checks
 * the block, claims the game, reads the previous state and manifest as hints for reuse, and gives
 * the assembler an UpdateChunks, which tries LocalChunks first and the shared store second. The
 * finished staging folder is renamed into the managed place, then the manifest is cached, and the
 * state is written last, so it names the new release only when files and manifest are there.
 * Errors from the libraries below are wrapped as UpdaterError on the way out.
 */
#include "quorvel/updater/apply.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <future>
#include <system_error>

#include "quorvel/base/atomic_file.hpp"
#include "quorvel/base/hex.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/base/remove_dir.hpp"
#include "quorvel/base/time.hpp"
#include "quorvel/format/manifest.hpp"
#include "quorvel/format/manifest_json.hpp"
#include "quorvel/runtime/assemble.hpp"
#include "quorvel/runtime/chunk_store.hpp"
#include "quorvel/runtime/claim.hpp"
#include "quorvel/runtime/file_checks.hpp"
#include "quorvel/runtime/layout.hpp"
#include "quorvel/updater/chunk_sources.hpp"

namespace quorvel::updater {

namespace fs = std::filesystem;
namespace ce = format::container_error;
namespace ae = runtime::assembly_error;

namespace {

// This wrapper and the two below return std::unexpected, which converts to an UpdaterResult of any
// value type, so one helper serves functions with different results.
std::unexpected<UpdaterError> io_failure(base::IoError error) {
    return updater_failure(updater_error::Io{std::move(error)});
}
std::unexpected<UpdaterError> format_failure(format::ContainerError error) {
    return updater_failure(updater_error::Format{std::move(error)});
}
std::unexpected<UpdaterError> runtime_failure(runtime::RuntimeError error) {
    return updater_failure(updater_error::Runtime{std::move(error)});
}

// The chunks of the release being applied: those the installed release still
// gives, else the shared store's.
class UpdateChunks final : public runtime::ChunkProvider {
public:
    // Apart from the folder, everything is borrowed: the manifest, the local chunks, the store
    // path and the key must outlive this object. A null data_key is handed on as it is when a
    // stored chunk is opened.
    UpdateChunks(const format::ReleaseManifest& target, const LocalChunks& local, const fs::path& store,
                 const base::Key32* data_key)
        : target_(target), local_(local), store_(store), folder_(store), data_key_(data_key) {}

    // On success the plain bytes lie at the start of slot, whichever source gave them, and the
    // result holds their length and digest. The stored form goes to slot or scratch on the way.
    runtime::AssemblyResult<base::DecodedChunk> open(std::size_t, const format::ManifestChunkEntry& entry,
                                                     std::span<std::uint8_t> slot,
                                                     base::Buffer& scratch) const override {
        // A local place that no longer proves itself is no error: control falls through to the
        // store, which writes over whatever the failed try left in the slot.
        if (local_.contains(entry.content_id))
            if (auto local = local_.read(entry.content_id, slot)) return *local;

        auto missing = [&] { return std::unexpected(runtime::AssemblyError(ae::MissingChunk{entry.stored_hash_hex})); };
        // The text is tested before it is used to look up a file, so a malformed hash ends as a
        // missing chunk without a look into the store.
        if (!runtime::is_stored_hash_text(entry.stored_hash_hex)) return missing();
        // A chunk that is not compressed is read into the slot and opened
        // where it lies.
        const std::span<std::uint8_t> room = entry.compression == 0 ? slot : std::span<std::uint8_t>();
        // Three outcomes are kept apart: an empty optional means there is no such file, an error
        // inside it means the file could not be read, and a span holds the stored bytes. The
        // opened folder is tried first, the full path only when that gives nothing.
        auto stored = [&]() -> std::optional<base::IoResult<std::span<std::uint8_t>>> {
            if (auto file = folder_.open_regular(entry.stored_hash_hex))
                return runtime::read_whole_file(*file, room, scratch);
            const fs::path path = runtime::stored_chunk_path(store_, entry.stored_hash_hex);
            if (!runtime::has_metadata(path)) return std::nullopt;
            return runtime::read_whole_file(path, room, scratch);
        }();
        if (!stored) return missing();
        if (!*stored) return std::unexpected(runtime::AssemblyError(ae::Io{stored->error()}));
        // The stored bytes are hashed before they are opened, so decryption and decompression work
        // only on bytes the manifest names. This failure also makes apply_failure remove the
        // staging folder.
        if (!runtime::stored_hash_matches(**stored, entry.stored_hash_hex))
            return std::unexpected(runtime::AssemblyError(ae::StoredHashMismatch{entry.chunk_index}));
        auto opened =
            runtime::open_manifest_chunk(target_.game_id, target_.release_id, entry, data_key_, **stored, slot);
        if (!opened) return std::unexpected(runtime::AssemblyError(ae::Format{opened.error()}));
        const auto plain = opened->plain;
        // The plain bytes may already lie in the slot but further along than its start, where
        // source and destination overlap; memmove allows that and memcpy does not. Nothing is
        // copied when they start at the slot's start or are empty.
        if (plain.data() != slot.data() && !plain.empty()) std::memmove(slot.data(), plain.data(), plain.size());
        return base::DecodedChunk{plain.size(), opened->content_id};
    }

private:
    const format::ReleaseManifest& target_;
    const LocalChunks& local_;
    const fs::path& store_;
    runtime::ChunkStoreFolder folder_;
    const base::Key32* data_key_;
};

// The assembly's failure as the apply reports it; a chunk or file that fails
// its hash also takes the staging folder with it.
UpdaterError apply_failure(runtime::AssemblyError error, const fs::path& staging) {
    // std::visit needs an overload for each alternative, so an assembly error added later without
    // one here fails to compile. The overloads take mutable references because error is
    // apply_failure's own copy and its texts can be moved out.
    struct Map {
        const fs::path& staging;
        UpdaterError operator()(ae::Io& e) const { return updater_error::Io{std::move(e.error)}; }
        UpdaterError operator()(ae::Format& e) const { return updater_error::Format{std::move(e.error)}; }
        UpdaterError operator()(ae::MissingChunk& e) const {
            return updater_error::MissingChunk{std::move(e.stored_hash_hex)};
        }
        // The result of the removal is dropped on purpose: the caller learns of the bad chunk even
        // if the folder could not be deleted.
        UpdaterError operator()(ae::StoredHashMismatch& e) const {
            (void)base::remove_dir_tree(staging);
            return updater_error::Format{ce::ChunkAuthentication{e.chunk_index}};
        }
        UpdaterError operator()(ae::FileMismatch& e) const {
            (void)base::remove_dir_tree(staging);
            return updater_error::Format{
                ce::IntegrityMismatch{std::move(e.path), std::move(e.expected), std::move(e.computed)}};
        }
    };
    return std::visit(Map{staging}, error);
}

// Makes only the folders above path, leaving the last part to the rename or file write that
// follows. Folders that already exist are no failure.
UpdaterResult<void> create_parents(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return io_failure(base::IoError::from_error_code(ec));
    return {};
}

}  // namespace

UpdaterResult<AppliedRelease> apply_release_manifest(const fs::path& runtime_root,
                                                     const format::AuthenticationBlock& block,
                                                     const fs::path& chunk_store, const ApplyOptions& options) {
    const format::ReleaseManifest& target = block.manifest;

    auto root_bytes = base::from_hex(target.package_root_hash_hex);
    if (!root_bytes) return format_failure(ce::InvalidSignature{"invalid root hash hex"});
    // Exactly 64 hexadecimal digits decode to 32 bytes. Without this test, the copy below could
    // run past the digest or leave part of it zero.
    if (root_bytes->size() != 32) return format_failure(ce::InvalidSignature{"root hash must be 32 bytes"});
    base::Digest root_hash{};
    std::copy(root_bytes->begin(), root_bytes->end(), root_hash.begin());
    if (auto verified = format::verify_authentication_block(block, root_hash, target.game_id, target.release_id,
                                                            options.pinned_signer);
        !verified)
        return format_failure(verified.error());
    if (target.game_id.empty() || target.release_id.empty())
        return format_failure(ce::MalformedAuthentication{"manifest game_id and release_id must be non-empty"});
    // Held to the end: no other install, update, rollback or clean-up of the
    // game's "runtime" folder meets this one in its files.
    auto claim = runtime::claim_installation(runtime_root, target.game_id);
    if (!claim) return runtime_failure(std::move(claim.error()));

    // A state or manifest that cannot be read does not stop the apply. Without a state it runs as
    // a first install; with a state but no manifest, nothing is reused locally, yet the install
    // time, distribution id and previous release still carry over.
    std::optional<runtime::InstallationState> previous_state;
    if (auto state = runtime::read_installation_state(runtime_root, target.game_id)) previous_state = std::move(*state);
    std::optional<format::ReleaseManifest> previous_manifest;
    if (previous_state) {
        auto bytes = base::read_regular_file(
            runtime::cached_manifest_path(runtime_root, target.game_id, previous_state->active_release_id));
        if (bytes)
            if (auto manifest = format::release_manifest_from_json_bytes(*bytes))
                previous_manifest = std::move(*manifest);
    }

    // The plan compares manifests and reads no installed file. If 8 of 10 target chunks also occur
    // in the previous manifest, it reports 8 reusable and 2 missing, even when changed files later
    // send all 10 to the store.
    UpdatePlan plan = plan_update(previous_manifest ? &*previous_manifest : nullptr, target);
    const LocalChunks local =
        collect_local_chunks(runtime_root, previous_state ? &*previous_state : nullptr,
                             previous_manifest ? &*previous_manifest : nullptr, options.container_key);

    const fs::path staging = runtime::staging_root_dir(runtime_root, target.game_id) /
                             fmt::format("update_{}_{}", runtime::path_safe_id(target.release_id),
                                         base::unix_millis(std::chrono::system_clock::now()));
    // create_directories accepts an existing folder, so leftovers under the same name would
    // otherwise be promoted together with the new files.
    if (runtime::has_metadata(staging))
        if (auto removed = base::remove_dir_tree(staging); !removed) return io_failure(removed.error());
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return io_failure(base::IoError::from_error_code(ec));

    // The cached manifest's text does not depend on the assembly: it is made
    // beside it (for many files it is many MiB of JSON).
    auto manifest_json = std::async(std::launch::async | std::launch::deferred,
                                    [&target] { return format::manifest_to_pretty_json(target); });
    UpdateChunks chunks(target, local, chunk_store, options.data_key);
    // An early return here is sound for the manifest task, which holds a reference to target: the
    // future's destructor waits for a task that was started, and a deferred one never runs.
    if (auto assembled = runtime::assemble_release(target, staging, chunks, {.workers = options.workers}); !assembled)
        return std::unexpected(apply_failure(std::move(assembled.error()), staging));

    const fs::path managed = runtime::managed_release_dir(runtime_root, target.game_id, target.release_id);
    // Removed only after the assembly, because applying the installed release again makes this the
    // very folder the local slices are read from. It must be gone before the rename, which does
    // not merge into a folder that has content.
    if (runtime::has_metadata(managed))
        if (auto removed = base::remove_dir_tree(managed); !removed) return io_failure(removed.error());
    if (auto made = create_parents(managed); !made) return std::unexpected(made.error());
    fs::rename(staging, managed, ec);
    if (ec) return io_failure(base::IoError::from_error_code(ec));

    const fs::path cached_manifest = runtime::cached_manifest_path(runtime_root, target.game_id, target.release_id);
    if (auto made = create_parents(cached_manifest); !made) return std::unexpected(made.error());
    // get() waits for the manifest text, or makes it here if the task was deferred. The string
    // lives until the write has returned, so the byte view over it stays valid. The next apply
    // reads this file as its previous manifest.
    if (auto written = base::write_file_atomic(cached_manifest, base::as_bytes(manifest_json.get()), {.sync = true});
        !written)
        return io_failure(written.error());

    if (auto user_data = runtime::ensure_user_data_dirs(runtime_root, target.game_id); !user_data)
        return runtime_failure(user_data.error());

    // An update keeps the time of the first install; only updated_at moves.
    const std::string installed_at = previous_state ? previous_state->installed_at : base::utc_now_rfc3339();
    runtime::InstallationState state{
        .game_id = target.game_id,
        .game_name = target.game_name,
        .active_release_id = target.release_id,
        .previous_release_id = std::nullopt,
        .platform = target.platform,
        .entry_point = target.entry_point,
        .distribution_id = previous_state ? previous_state->distribution_id : std::nullopt,
        .package_root_hash_hex = target.package_root_hash_hex,
        .installed_at = installed_at,
        .updated_at = base::utc_now_rfc3339(),
        .total_original_size = target.total_original_size,
        .file_count = target.file_count,
    };
    // Going from release A to B records A as the previous one; applying B over B records none, so
    // a release is not named as its own predecessor.
    if (previous_state && previous_state->active_release_id != target.release_id)
        state.previous_release_id = previous_state->active_release_id;
    // If this write fails, the new files and the cached manifest stay in place, though the apply
    // reports a failure.
    if (auto written = runtime::write_installation_state(runtime_root, state); !written)
        return runtime_failure(written.error());
    return AppliedRelease{std::move(state), std::move(plan)};
}

}  // namespace quorvel::updater
