#pragma once
// The launch command's job: an installed game played once, with the saves
// watcher telling the page about its saves while it runs.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvel/base/secret.hpp"
#include "quorvel/json/reader.hpp"
#include "quorvel/json/writer.hpp"
#include "quorvel/launcher/ipc.hpp"
#include "quorvel/runtime/saves.hpp"
#include "quorvel/runtime/session.hpp"

namespace quorvel::launcher {

struct LaunchJobInput {
    EmitEvent emit;  // events to the page
    std::string game_id;
    std::filesystem::path runtime_root;
    std::filesystem::path data_root;
    base::Key32 kek;
};

struct LaunchResult {
    runtime::SessionReport report;
    std::vector<runtime::SaveFileEntry> save_files;  // after the session, newest first
};

// Reads the state and the cached manifest of the active release, unwraps its
// data key, starts the saves watcher, runs the play session and stops the
// watcher again (also when the session failed) before it answers. Blocks
// until the game has exited. Fails with the runtime's, the file system's, the
// JSON reader's or the container format's text; a game that exits with any
// code is a success.
std::expected<LaunchResult, std::string> launch_game_job(const LaunchJobInput& input);

// {"report":…,"save_files":[…]}, compact. Fails when a path of the report
// has no JSON text.
json::Status launch_result_to_json(const LaunchResult& result, json::Writer& writer);

}  // namespace quorvel::launcher
