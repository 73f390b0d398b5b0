/*
 * Makes the previous release active again by rewriting the installation state, without moving game
 * files itself. Under a claim it reads the state, verifies the earlier release, loads that
 * release's cached manifest and then writes a state with the two release ids swapped. The write
 * comes last, so a failed check or read returns before the recorded state is touched.
 */
#include "quorvel/updater/rollback.hpp"

#include "quorvel/base/io.hpp"
#include "quorvel/base/time.hpp"
#include "quorvel/format/manifest_json.hpp"
#include "quorvel/runtime/claim.hpp"
#include "quorvel/runtime/file_checks.hpp"
#include "quorvel/runtime/integrity.hpp"
#include "quorvel/runtime/layout.hpp"

namespace quorvel::updater {

UpdaterResult<runtime::InstallationState> rollback_release(const std::filesystem::path& runtime_root,
                                                           std::string_view game_id,
                                                           const std::optional<std::filesystem::path>& chunk_store) {
    // A game that is not installed is refused before its claim makes
    // anything; the state that is changed is the one read under the claim.
    if (auto installed = runtime::read_installation_state(runtime_root, game_id); !installed)
        return updater_failure(updater_error::Runtime{installed.error()});
    // Kept in a local until the function returns, so that reading the state, checking the release
    // and writing the new state all happen while the claim object exists.
    auto claim = runtime::claim_installation(runtime_root, game_id);
    if (!claim) return updater_failure(updater_error::Runtime{std::move(claim.error())});
    auto state = runtime::read_installation_state(runtime_root, game_id);
    if (!state) return updater_failure(updater_error::Runtime{state.error()});
    if (!state->previous_release_id) return updater_failure(updater_error::NoPreviousRelease{std::string(game_id)});
    const std::string previous = *state->previous_release_id;

    // A managed folder with metadata takes precedence over the chunk store. The store is used when
    // one was given and that folder is absent; with neither, the managed check still runs and its
    // error is the one reported.
    const bool managed = runtime::has_metadata(runtime::managed_release_dir(runtime_root, game_id, previous));
    auto verified = chunk_store && !managed
                        ? runtime::verify_release_chunks(runtime_root, game_id, previous, *chunk_store)
                        : runtime::verify_managed_release(runtime_root, game_id, previous);
    if (!verified) return updater_failure(updater_error::Runtime{verified.error()});
    // Read again: the check above has its own copy, and the file may have
    // changed since.
    auto bytes = base::read_regular_file(runtime::cached_manifest_path(runtime_root, game_id, previous));
    if (!bytes) return updater_failure(updater_error::Io{bytes.error()});
    auto manifest = format::release_manifest_from_json_bytes(*bytes);
    if (!manifest) return updater_failure(updater_error::Json{manifest.error()});

    // Starting from a copy carries over the fields not set below, such as `installed_at`.
    runtime::InstallationState next = *state;
    next.active_release_id = previous;
    // With B active and A previous, the result is A active and B previous, so a second rollback
    // goes forward to B again.
    next.previous_release_id = state->active_release_id;
    next.entry_point = manifest->entry_point;
    next.package_root_hash_hex = manifest->package_root_hash_hex;
    next.updated_at = base::utc_now_rfc3339();
    next.total_original_size = manifest->total_original_size;
    next.file_count = manifest->file_count;
    if (auto written = runtime::write_installation_state(runtime_root, next); !written)
        return updater_failure(updater_error::Runtime{written.error()});
    return next;
}

}  // namespace quorvel::updater
