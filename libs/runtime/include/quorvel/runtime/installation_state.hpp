#pragma once
// InstallationState: what "state.json" in a game's installation folder
// records (the active release, the release a rollback returns to, and the
// facts of the active release), its two JSON forms, and its atomic write.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/base/bytes.hpp"
#include "quorvel/json/error.hpp"
#include "quorvel/json/writer.hpp"
#include "quorvel/runtime/error.hpp"

namespace quorvel::runtime {

struct InstallationState {
    std::string game_id;  // as the release names it, not the safe form
    std::string game_name;
    std::string active_release_id;
    std::optional<std::string> previous_release_id;
    std::string platform;
    std::string entry_point;                     // relative to the release's root, '/'-separated
    std::optional<std::string> distribution_id;  // never given a value by this system
    std::string package_root_hash_hex;
    std::string installed_at;  // RFC 3339 UTC
    std::string updated_at;
    std::uint64_t total_original_size = 0;
    std::uint32_t file_count = 0;

    friend bool operator==(const InstallationState&, const InstallationState&) = default;
};

// One whole document: an object (unknown keys skipped, no key twice, the two
// optional fields may be missing or null) or an array of the twelve values in
// field order; nothing but white space after it; at most 128 levels deep.
std::expected<InstallationState, json::JsonError> parse_installation_state(base::ByteView bytes);

// The compact form, where the writer stands (inside a command's result).
void installation_state_to_json(const InstallationState& state, json::Writer& writer);
// The on-disk form: two-space indent, absent fields as null, no final line feed.
std::string installation_state_to_pretty_json(const InstallationState& state);

// NotInstalled (the id as given) when "state.json" cannot be found, Io when
// it cannot be read, Json when it breaks the reading rules. The state's own
// game_id is not compared with the id asked for.
RuntimeResult<InstallationState> read_installation_state(const std::filesystem::path& runtime_root,
                                                         std::string_view game_id);

// Writes a temporary file of its own in the installation folder of the
// state's own game_id, syncs it and renames it over "state.json", so the old
// state stays whole on any failure (base/atomic_file.hpp).
RuntimeResult<void> write_installation_state(const std::filesystem::path& runtime_root, const InstallationState& state);

// Every readable state under "Installations" (one per folder that is itself a
// folder, not a link), sorted by the bytes of game_id, stable. A missing
// "Installations" is an empty list; only a failure of the listing fails.
RuntimeResult<std::vector<InstallationState>> list_installations(const std::filesystem::path& runtime_root);

// The active release id; the rest of the record is dropped.
std::string take_active_release(InstallationState state);

}  // namespace quorvel::runtime
