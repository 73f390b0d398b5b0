/*
 * Reads, writes and lists the state.json files that say which release of a game is installed.
 * Conversion to and from JSON rests on one schema, so reader and writer agree on the fields.
 * Reading a single game reports what went wrong, while listing passes over folders whose state
 * cannot be read.
 */
#include "quorvel/runtime/installation_state.hpp"

#include <algorithm>
#include <system_error>

#include "installation_state_schema.hpp"
#include "quorvel/base/atomic_file.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/json/document.hpp"
#include "quorvel/runtime/file_checks.hpp"
#include "quorvel/runtime/layout.hpp"

namespace quorvel::runtime {

namespace fs = std::filesystem;

std::expected<InstallationState, json::JsonError> parse_installation_state(base::ByteView bytes) {
    return json::read_document<InstallationState>(bytes);
}

void installation_state_to_json(const InstallationState& state, json::Writer& writer) { json::write(writer, state); }

std::string installation_state_to_pretty_json(const InstallationState& state) { return json::to_pretty_json(state); }

RuntimeResult<InstallationState> read_installation_state(const fs::path& runtime_root, std::string_view game_id) {
    const fs::path path = installation_state_path(runtime_root, game_id);
    // Only an absent file means not installed; a damaged or unreadable one gives a JSON or I/O
    // error instead.
    if (!has_metadata(path)) return runtime_failure(runtime_error::NotInstalled{std::string(game_id)});
    // Only a regular file is read: a FIFO of that name would hold the caller
    // (and the context lock) forever.
    auto bytes = base::read_regular_file(path);
    if (!bytes) return io_failure(bytes.error());
    auto state = parse_installation_state(*bytes);
    if (!state) return json_failure(state.error());
    return std::move(*state);
}

RuntimeResult<void> write_installation_state(const fs::path& runtime_root, const InstallationState& state) {
    // The folder name comes from the state's own game_id, and the file below is the one
    // installation_state_path names for reading.
    const fs::path folder = installation_dir(runtime_root, state.game_id);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return io_failure(base::IoError::from_error_code(ec));
    const std::string text = installation_state_to_pretty_json(state);
    // Each writer has a temporary file of its own, synced before the rename:
    // whatever stops the write, "state.json" is the old state or the new one.
    if (auto written = base::write_file_atomic(folder / "state.json", base::as_bytes(text), {.sync = true}); !written)
        return io_failure(written.error());
    return {};
}

RuntimeResult<std::vector<InstallationState>> list_installations(const fs::path& runtime_root) {
    const fs::path root = installations_dir(runtime_root);
    std::vector<InstallationState> states;
    if (!has_metadata(root)) return states;

    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return io_failure(base::IoError::from_error_code(ec));
    // A failed increment turns the iterator into the end one, which leaves the loop with ec still
    // set; the check after the loop catches that case.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return io_failure(base::IoError::from_error_code(ec));
        // The entry's own type: a link to a folder does not count.
        auto type = it->symlink_status(ec).type();
        if (ec) return io_failure(base::IoError::from_error_code(ec));
        if (type != fs::file_type::directory) continue;
        auto bytes = base::read_regular_file(it->path() / "state.json");
        // One folder with a missing or broken state must not hide the other games.
        if (!bytes) continue;
        if (auto state = parse_installation_state(*bytes)) states.push_back(std::move(*state));
    }
    if (ec) return io_failure(base::IoError::from_error_code(ec));
    // Directory order is unspecified, so sorting gives callers a repeatable list. The order is by
    // character: "g10" comes before "g2".
    std::stable_sort(states.begin(), states.end(),
                     [](const InstallationState& a, const InstallationState& b) { return a.game_id < b.game_id; });
    return states;
}

// The state is taken by value, so a caller that is done with it can move it in and the id is not
// copied.
std::string take_active_release(InstallationState state) { return std::move(state.active_release_id); }

}  // namespace quorvel::runtime
