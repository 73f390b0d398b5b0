/*
 * Installs a release from a container file and records it as the game's active one. The container
 * is unpacked into a staging folder while its signed authentication block is checked, and only
 * when both have succeeded is that folder renamed to its managed place. Copies of the container,
 * the cached manifest and the user data folders follow. The state file is written last, so it
 * names the release only once the files it relies on are in place. A claim on the installation
 * covers all of this work.
 */
#include "quorvel/runtime/install_container.hpp"

#include <chrono>
#include <future>
#include <optional>
#include <stop_token>
#include <system_error>
#include <vector>

#include "made_folders.hpp"
#include "quorvel/base/atomic_file.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/base/remove_dir.hpp"
#include "quorvel/base/time.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/dek.hpp"
#include "quorvel/format/extract.hpp"
#include "quorvel/format/manifest_json.hpp"
#include "quorvel/format/reader.hpp"
#include "quorvel/runtime/claim.hpp"
#include "quorvel/runtime/file_checks.hpp"
#include "quorvel/runtime/layout.hpp"

namespace quorvel::runtime {

namespace fs = std::filesystem;

namespace {

// Splits the path into its parts and drops empty ones and ".", so "a/./b/" and "a//b" both give
// "a", "b". Nothing is resolved: ".." stays a part and links are not followed.
std::vector<fs::path> written_components(const fs::path& path) {
    std::vector<fs::path> out;
    for (const auto& part : path)
        if (!part.empty() && part != ".") out.push_back(part);
    return out;
}

RuntimeResult<void> create_parents(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return io_failure(base::IoError::from_error_code(ec));
    return {};
}

// The old copy stays whole until the new one is complete: a game installed
// only from it must stay playable whatever stops the copy.
RuntimeResult<void> copy_replacing(const fs::path& from, const fs::path& to) {
    if (auto copied = base::copy_file_atomic(from, to); !copied) return io_failure(copied.error());
    return {};
}

// Nothing at the path counts as success, so callers can clear a place without checking it first.
RuntimeResult<void> remove_if_present(const fs::path& path) {
    if (!has_metadata(path)) return {};
    if (auto removed = base::remove_dir_tree(path); !removed) return io_failure(removed.error());
    return {};
}

}  // namespace

bool same_path_as_written(const fs::path& a, const fs::path& b) {
    return written_components(a) == written_components(b);
}

RuntimeResult<InstallationState> install_container(const fs::path& runtime_root, const fs::path& container_path,
                                                   const base::Ed25519PublicKey& trusted_key, const base::Key32& kek) {
    auto reader = format::open_container_sections(container_path);
    if (!reader) return format_failure(reader.error());
    const auto& metadata = reader->metadata;
    const std::string& game_id = metadata.game_id;
    const std::string& release_id = metadata.release_id;

    // One operation at a time changes the installation. The folders made to
    // hold the claim's lock file go again with a refused install (a refused
    // claim takes them back itself).
    const std::vector<fs::path> made_for_claim = missing_parents(installation_lock_path(runtime_root, game_id));
    // The missing folders had to be listed before this call, which makes them itself.
    auto claimed = claim_installation(runtime_root, game_id);
    if (!claimed) return std::unexpected(claimed.error());
    // Optional, so that the failure path can end the claim early; otherwise it lasts until the
    // function returns.
    std::optional<Claim> claim(std::in_place, std::move(*claimed));

    // The authentication block (tens of thousands of records for a game of
    // many files) is decoded and its signature checked beside the extraction,
    // and the cached manifest's text made from it. Nothing leaves the staging
    // folder before it has passed, and its failure is the one reported
    // whatever the extraction meets, as when the check came first. A refusal
    // stops the extraction, so that a refused container costs about its
    // check's time however large it is.
    struct Verified {
        format::AuthenticationBlock block;
        std::string manifest_json;
    };
    std::stop_source refused;
    // With the deferred policy allowed, the check may instead run inside get() on this thread, so
    // the code must not count on an early stop request. The lambda borrows reader, trusted_key and
    // refused, which all outlive the future.
    auto verification = std::async(std::launch::async | std::launch::deferred,
                                   [&reader = *reader, &trusted_key, &refused]() -> format::Result<Verified> {
                                       auto block = format::read_verified_authentication(reader, trusted_key);
                                       if (!block) {
                                           // The stop request goes out from here because the
                                           // installing thread looks at the result only after
                                           // extraction has ended.
                                           refused.request_stop();
                                           return std::unexpected(block.error());
                                       }
                                       std::string json = format::manifest_to_pretty_json(block->manifest);
                                       return Verified{std::move(*block), std::move(json)};
                                   });

    // The id and the time in milliseconds name the folder: release "1.2" staged at 1000 ms gives
    // "1_2_1000". It lies under the same "runtime" folder as the managed release, so the later
    // rename stays within one tree.
    const fs::path staging =
        staging_root_dir(runtime_root, game_id) /
        (path_safe_id(release_id) + "_" + std::to_string(base::unix_millis(std::chrono::system_clock::now())));
    bool staged_any = false;
    std::vector<fs::path> made_for_staging;
    // The steps run in a lambda so that an early failure leaves only the lambda: the check's
    // result must still be collected before any cleanup.
    auto staged = [&]() -> RuntimeResult<void> {
        std::optional<base::Key32> data_key;
        if (reader->encrypted()) {
            // An encrypted container needs its wrapped key in the metadata; a missing key or a
            // failed unwrap is refused before any staging folder is made.
            if (!metadata.wrapped_dek) return format_failure(format::container_error::MissingKey{});
            auto unwrapped = format::unwrap_dek(kek, *metadata.wrapped_dek, game_id, release_id);
            if (!unwrapped) return format_failure(unwrapped.error());
            data_key = std::move(*unwrapped);
        }
        if (auto removed = remove_if_present(staging); !removed) return std::unexpected(removed.error());
        staged_any = true;
        // The list has to be taken before create_directories, since afterwards no folder would be
        // missing.
        made_for_staging = missing_parents(staging);
        std::error_code ec;
        fs::create_directories(staging, ec);
        if (ec) return io_failure(base::IoError::from_error_code(ec));
        if (auto extracted = format::extract_container(*reader, staging, data_key ? &*data_key : nullptr,
                                                       {.stop = refused.get_token()});
            !extracted)
            return format_failure(extracted.error());
        return {};
    }();
    // Waits for the check, or runs it now if it was deferred; the extracted files are not moved
    // out of staging until it has passed.
    auto verified = verification.get();
    if (!verified || !staged) {
        // A refused install leaves nothing behind, not even the folders made
        // to hold its staging folder.
        if (staged_any) {
            (void)base::remove_dir_tree(staging);
            remove_if_empty(made_for_staging);
        }
        // The claim goes first: its destructor removes the lock file it holds, and the folder
        // around that file would not be empty before then.
        claim.reset();
        remove_if_empty(made_for_claim);
        if (!verified) return format_failure(verified.error());
        return std::unexpected(staged.error());
    }
    const format::ReleaseManifest& manifest = verified->block.manifest;

    const fs::path managed = managed_release_dir(runtime_root, game_id, release_id);

    // A directory cannot be renamed over one that has files in it, so an earlier copy of this
    // release is removed first.
    if (auto removed = remove_if_present(managed); !removed) return std::unexpected(removed.error());
    if (auto made = create_parents(managed); !made) return std::unexpected(made.error());
    std::error_code ec;
    fs::rename(staging, managed, ec);
    if (ec) return io_failure(base::IoError::from_error_code(ec));

    const fs::path cached_container = cached_container_path(runtime_root, game_id, release_id);
    if (auto made = create_parents(cached_container); !made) return std::unexpected(made.error());
    // Installing straight from the cached container must not copy that file over itself; the same
    // test guards the second copy below.
    if (!same_path_as_written(container_path, cached_container))
        if (auto copied = copy_replacing(container_path, cached_container); !copied)
            return std::unexpected(copied.error());
    const fs::path latest_container = installation_container_path(runtime_root, game_id);
    if (!same_path_as_written(container_path, latest_container))
        if (auto copied = copy_replacing(container_path, latest_container); !copied)
            return std::unexpected(copied.error());

    const fs::path cached_manifest = cached_manifest_path(runtime_root, game_id, release_id);
    if (auto made = create_parents(cached_manifest); !made) return std::unexpected(made.error());
    if (auto written =
            base::write_file_atomic(cached_manifest, base::as_bytes(verified->manifest_json), {.sync = true});
        !written)
        return io_failure(written.error());

    if (auto user_data = ensure_user_data_dirs(runtime_root, game_id); !user_data)
        return std::unexpected(user_data.error());

    // Installing "r2" over "r1" records "r1" as previous, while installing "r2" again records
    // none. A state that is missing or unreadable also counts as no previous release and does not
    // fail the install.
    std::optional<std::string> previous_release_id;
    if (auto old = read_installation_state(runtime_root, game_id)) {
        std::string candidate = take_active_release(std::move(*old));
        if (candidate != release_id) previous_release_id = std::move(candidate);
    }

    const std::string now = base::utc_now_rfc3339();
    InstallationState state{
        .game_id = game_id,
        .game_name = metadata.game_name,
        .active_release_id = release_id,
        .previous_release_id = std::move(previous_release_id),
        .platform = metadata.platform,
        .entry_point = metadata.entry_point,
        .distribution_id = std::nullopt,
        .package_root_hash_hex = format::digest_to_hex(reader->root_hash),
        .installed_at = now,
        .updated_at = now,
        .total_original_size = manifest.total_original_size,
        .file_count = manifest.file_count,
    };
    if (auto written = write_installation_state(runtime_root, state); !written) return std::unexpected(written.error());
    return state;
}

}  // namespace quorvel::runtime
