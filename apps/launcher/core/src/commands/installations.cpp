// The short commands over the installations: the runtime overview, a game's
// saves, installing a container file and rolling a game back. Each holds the
// context lock for its whole work.

#include "../answers.hpp"
#include "commands.hpp"
#include "quorvel/base/utf8.hpp"
#include "quorvel/format/reader.hpp"
#include "quorvel/launcher/arguments.hpp"
#include "quorvel/launcher/data_root.hpp"
#include "quorvel/runtime/install_container.hpp"
#include "quorvel/runtime/installation_state.hpp"
#include "quorvel/runtime/layout.hpp"
#include "quorvel/runtime/saves.hpp"
#include "quorvel/updater/rollback.hpp"

namespace quorvel::launcher::commands {

namespace {

// Lists, installs and rolls back games under the runtime root and answers with JSON. The commands
// share one path: an argument is read before the lock is taken, the runtime or updater call runs
// in a block that holds it, and the result is moved to a variable outside that block. The JSON is
// therefore written with the lock free. Installing and rolling back both answer through
// state_answer, so the page gets the same shape from either.
IpcResponse state_answer(const runtime::InstallationState& state) {
    std::string out;
    // The writer fills the string it was made with, so the string is declared first and moved away
    // only when the document is complete.
    json::Writer writer = json::Writer::compact(out);
    runtime::installation_state_to_json(state, writer);
    return IpcResponse::json(std::move(out));
}

}  // namespace

IpcResponse runtime_overview(LauncherState& state, const IpcRequest&) {
    std::string runtime_root;
    std::vector<runtime::InstallationState> installed;
    {
        auto context = state.context().lock();
        if (!context) return failure_answer(std::move(context.error()));
        auto listed = runtime::list_installations((*context)->runtime_root);
        if (!listed) return failure_answer(runtime::format_runtime_error(listed.error()));
        installed = std::move(*listed);
        // A path's native form need not be valid text, but JSON needs it to be. The conversion may
        // replace bytes, so the page's copy is for showing and may differ from the real path.
        runtime_root = base::lossy_utf8((*context)->runtime_root.native());
    }
    std::string out;
    json::Writer writer = json::Writer::compact(out);
    writer.begin_object();
    writer.key("native_desktop");
    writer.boolean(true);
    writer.key("runtime_root");
    writer.string(runtime_root);
    writer.key("installed_games");
    writer.begin_array();
    // With nothing installed the loop writes nothing and the page gets an empty array, not a
    // missing key.
    for (const auto& game : installed) runtime::installation_state_to_json(game, writer);
    writer.end_array();
    writer.end_object();
    return IpcResponse::json(std::move(out));
}

IpcResponse list_game_saves(LauncherState& state, const IpcRequest& request) {
    auto game_id = CommandArguments(request).text("gameId");
    if (!game_id) return failure_answer(std::move(game_id.error()));

    std::vector<runtime::SaveFileEntry> saves;
    {
        auto context = state.context().lock();
        if (!context) return failure_answer(std::move(context.error()));
        // This call hands back a plain list with no error to test, unlike the other runtime calls
        // here.
        saves = runtime::list_save_files(runtime::user_data_dir((*context)->runtime_root, *game_id) / "saves");
    }
    std::string out;
    json::Writer writer = json::Writer::compact(out);
    runtime::save_files_to_json(saves, writer);
    return IpcResponse::json(std::move(out));
}

IpcResponse install_qvl(LauncherState& state, const IpcRequest& request) {
    auto path = CommandArguments(request).text("qvlPath");
    if (!path) return failure_answer(std::move(path.error()));

    runtime::InstallationState installed;
    {
        auto context = state.context().lock();
        if (!context) return failure_answer(std::move(context.error()));
        const std::filesystem::path container(*path);
        // A file that is no container is reported in the format's own words.
        auto reader = format::open_container(container);
        // The reader serves only this check; the install below is given the path again. Opening
        // takes no key, so success here says nothing yet about the signature.
        if (!reader) return failure_answer(reader.error().message());
        auto result =
            runtime::install_container((*context)->runtime_root, container, (*context)->verifying_key, (*context)->kek);
        if (!result) return failure_answer(runtime::format_runtime_error(result.error()));
        installed = std::move(*result);
    }
    return state_answer(installed);
}

IpcResponse rollback_game(LauncherState& state, const IpcRequest& request) {
    auto game_id = CommandArguments(request).text("gameId");
    if (!game_id) return failure_answer(std::move(game_id.error()));

    runtime::InstallationState rolled_back;
    {
        auto context = state.context().lock();
        if (!context) return failure_answer(std::move(context.error()));
        // The store lets a release whose verified files are gone (removed at
        // every start and update) be checked through its stored chunks.
        auto result =
            updater::rollback_release((*context)->runtime_root, *game_id, shared_chunk_dir((*context)->data_root));
        if (!result) return failure_answer(updater::format_updater_error(result.error()));
        // The result is assigned only on success; each failure above returns before the empty
        // state could be sent as an answer.
        rolled_back = std::move(*result);
    }
    return state_answer(rolled_back);
}

}  // namespace quorvel::launcher::commands
