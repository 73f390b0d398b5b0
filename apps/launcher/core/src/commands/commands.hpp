#pragma once
// The launcher's commands, as the dispatcher runs them. A short command runs
// on the main thread and gives its answer; a long command's task runs on the
// blocking pool and gives its answer there; the folder picker answers when its
// dialog closes.

#include "quorvel/launcher/dispatcher.hpp"
#include "quorvel/launcher/ipc.hpp"

namespace quorvel::launcher::commands {

// Short commands.
IpcResponse runtime_overview(LauncherState& state, const IpcRequest& request);
IpcResponse list_game_saves(LauncherState& state, const IpcRequest& request);
IpcResponse inspect_qvl(LauncherState& state, const IpcRequest& request);
IpcResponse install_qvl(LauncherState& state, const IpcRequest& request);
IpcResponse rollback_game(LauncherState& state, const IpcRequest& request);
IpcResponse validate_dir(LauncherState& state, const IpcRequest& request);
IpcResponse open_external_url(LauncherState& state, const IpcRequest& request);
void pick_folder(LauncherState& state, const IpcRequest& request, Reply reply);

// Tasks of the long-running commands; each owns its request.
IpcResponse compile_renpy_dir(LauncherState& state, IpcRequest& request);
IpcResponse write_downloaded_chunk(LauncherState& state, IpcRequest& request);
IpcResponse read_staged_chunk(LauncherState& state, IpcRequest& request);
IpcResponse install_or_update_from_manifest(LauncherState& state, IpcRequest& request);
IpcResponse launch_game(LauncherState& state, IpcRequest& request);

}  // namespace quorvel::launcher::commands
