// quorvel_launch_game.

#include "quorvel/launcher/launch.hpp"

#include <system_error>
#include <thread>

#include "../answers.hpp"
#include "commands.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/format/dek.hpp"
#include "quorvel/format/manifest_json.hpp"
#include "quorvel/launcher/arguments.hpp"
#include "quorvel/launcher/data_root.hpp"
#include "quorvel/runtime/installation_state.hpp"
#include "quorvel/runtime/layout.hpp"
#include "quorvel/runtime/saves_watcher.hpp"

namespace quorvel::launcher {

namespace fs = std::filesystem;

namespace {

// Runs one play session from start to end and answers with its report and the save files found
// afterwards. The command fills the job's input under the context lock, releases it and enters the
// play sessions; the job then reads the installation state, the cached manifest and the data key
// before it starts the session beside a thread that watches the saves folder. The watcher and the
// running-game notice share one emitter, which turns payloads into compact JSON text and passes
// them to the desktop.
runtime::EventEmitter page_emitter(EmitEvent emit) {
    return [emit = std::move(emit)](std::string_view name, const nlohmann::json& payload) {
        emit(std::string(name), json::to_compact_json(payload));
    };
}

// Events to the page through the desktop, which outlives every task.
EmitEvent events_through(DesktopServices& desktop) {
    return
        [&desktop](std::string name, std::string payload) { desktop.emit_event(std::move(name), std::move(payload)); };
}

}  // namespace

std::expected<LaunchResult, std::string> launch_game_job(const LaunchJobInput& input) {
    auto state = runtime::read_installation_state(input.runtime_root, input.game_id);
    if (!state) return std::unexpected(runtime::format_runtime_error(state.error()));
    // A cached manifest that cannot be read, a missing one included, is
    // answered with the file system's text.
    auto manifest_bytes = base::read_regular_file(
        runtime::cached_manifest_path(input.runtime_root, state->game_id, state->active_release_id));
    if (!manifest_bytes) return std::unexpected(manifest_bytes.error().message());
    auto manifest = format::release_manifest_from_json_bytes(*manifest_bytes);
    if (!manifest) return std::unexpected(manifest.error().display());
    std::optional<base::Key32> data_key;
    // A manifest without a wrapped key leaves data_key empty, and the session is then started with
    // a null key pointer.
    if (manifest->wrapped_dek) {
        auto unwrapped = format::unwrap_dek(input.kek, *manifest->wrapped_dek, manifest->game_id, manifest->release_id);
        if (!unwrapped) return std::unexpected(unwrapped.error().message());
        data_key = *unwrapped;
    }

    const fs::path store = shared_chunk_dir(input.data_root);
    const fs::path saves = runtime::user_data_dir(input.runtime_root, input.game_id) / "saves";
    std::error_code ignored;
    // The folder is made before the watcher starts so that there is something to watch on a first
    // launch. A failure is ignored on purpose of the call's form: it does not stop the game from
    // starting.
    fs::create_directories(saves, ignored);

    const runtime::EventEmitter emit = page_emitter(input.emit);
    // The thread uses this object by reference, so it must be declared before the jthread. Locals
    // die in reverse order, and the jthread's destructor requests a stop and joins, so even an
    // exception from the session ends the thread before the object goes.
    const runtime::SavesWatch watch{.emit = emit, .saves_folder = saves, .game_id = input.game_id};
    // A watcher that cannot be started throws: the job then fails internally
    // before any session runs. A failure inside the watcher is dropped: it
    // ends the watcher, never the program.
    std::jthread watcher([&watch](std::stop_token stop) {
        try {
            runtime::watch_save_files(watch, std::move(stop));
        } catch (...) {  // dropped, as the launch command drops a failed watcher
        }
    });
    auto report = runtime::launch_session(input.runtime_root, input.game_id, store, data_key ? &*data_key : nullptr, {},
                                          runtime::notify_game_running(emit, input.game_id));
    // The watcher is stopped before the report is tested, so it ends the same way after a good and
    // a failed session. Once joined, it can send no more events, and the save list below is read
    // after its last one.
    watcher.request_stop();
    watcher.join();

    if (!report) return std::unexpected(runtime::format_runtime_error(report.error()));
    // The list comes from the folder named in the report and has to be read before the report is
    // moved into the result.
    auto save_files = runtime::list_save_files(report->save_directory);
    return LaunchResult{std::move(*report), std::move(save_files)};
}

json::Status launch_result_to_json(const LaunchResult& result, json::Writer& writer) {
    writer.begin_object();
    writer.key("report");
    // A failure here leaves the object half written, so the caller must drop the text, as
    // launch_game does by answering with the error.
    if (auto written = runtime::session_report_to_json(result.report, writer); !written) return written;
    writer.key("save_files");
    runtime::save_files_to_json(result.save_files, writer);
    writer.end_object();
    return {};
}

namespace commands {

IpcResponse launch_game(LauncherState& state, IpcRequest& request) {
    auto game_id = CommandArguments(request).text("gameId");
    if (!game_id) return failure_answer(std::move(game_id.error()));

    auto input = [&]() -> std::expected<LaunchJobInput, std::string> {
        auto context = state.context().lock();
        if (!context) return std::unexpected(std::move(context.error()));
        return LaunchJobInput{
            .emit = events_through(state.desktop()),
            .game_id = std::move(*game_id),
            .runtime_root = (*context)->runtime_root,
            .data_root = (*context)->data_root,
            .kek = (*context)->kek,
        };
    }();
    if (!input) return failure_answer(std::move(input.error()));

    // The program does not end before this session has.
    const auto playing = state.play_sessions().enter();
    // The session entry above is a local variable, so it lasts until this command returns, on the
    // failure paths too, and also covers the writing of the answer.
    auto result = launch_game_job(*input);
    if (!result) return failure_answer(std::move(result.error()));
    std::string out;
    json::Writer writer = json::Writer::compact(out);
    if (auto written = launch_result_to_json(*result, writer); !written)
        return failure_answer(written.error().message());
    return IpcResponse::json(std::move(out));
}

}  // namespace commands

}  // namespace quorvel::launcher
