#include "quorvel/launcher/dispatcher.hpp"

#include <array>
#include <exception>
#include <memory>
#include <variant>

#include <fmt/format.h>

#include "answers.hpp"
#include "commands/commands.hpp"

namespace quorvel::launcher {

namespace {

// Runs to completion on the calling thread and gives its answer.
using ShortCommand = IpcResponse (*)(LauncherState&, const IpcRequest&);
// Runs on the calling thread and answers later, through the reply.
using DeferredCommand = void (*)(LauncherState&, const IpcRequest&, Reply);
// The task of a long command: owns its request, runs on the blocking pool.
using LongCommand = IpcResponse (*)(LauncherState&, IpcRequest&);

struct CommandEntry {
    std::string_view name;
    std::variant<ShortCommand, DeferredCommand, LongCommand> run;
};

constexpr std::array kCommands = {
    CommandEntry{"quorvel_runtime_overview", commands::runtime_overview},
    CommandEntry{"quorvel_list_game_saves", commands::list_game_saves},
    CommandEntry{"quorvel_inspect_qvl", commands::inspect_qvl},
    CommandEntry{"quorvel_install_qvl", commands::install_qvl},
    CommandEntry{"quorvel_rollback_game", commands::rollback_game},
    CommandEntry{"quorvel_validate_dir", commands::validate_dir},
    CommandEntry{"quorvel_open_external_url", commands::open_external_url},
    CommandEntry{"quorvel_pick_folder", commands::pick_folder},
    CommandEntry{"quorvel_compile_renpy_dir", commands::compile_renpy_dir},
    CommandEntry{"quorvel_write_downloaded_chunk", commands::write_downloaded_chunk},
    CommandEntry{"quorvel_read_staged_chunk", commands::read_staged_chunk},
    CommandEntry{"quorvel_install_or_update_from_manifest", commands::install_or_update_from_manifest},
    CommandEntry{"quorvel_launch_game", commands::launch_game},
};

const CommandEntry* find_command(std::string_view name) {
    for (const auto& entry : kCommands)
        if (entry.name == name) return &entry;
    return nullptr;
}

// Runs a command on this thread; a failure that escapes it is answered, not
// passed on into the window layer's loop.
template <typename Run>
void run_guarded(std::string_view name, const Reply& reply, Run&& run) {
    try {
        run();
    } catch (const std::exception& failure) {
        reply(IpcResponse::failure(failed_command_text(name, failure.what())));
    } catch (...) {
        reply(IpcResponse::failure(failed_command_text(name, {})));
    }
}

}  // namespace

std::string failed_command_text(std::string_view command, std::string_view message) {
    if (message.empty()) return fmt::format("command {} failed internally", command);
    return fmt::format("command {} failed internally with message \"{}\"", command, message);
}

bool dispatch_command(LauncherState& state, IpcRequest request, Reply reply) {
    const CommandEntry* entry = find_command(request.command);
    if (entry == nullptr) return false;

    if (const auto* run = std::get_if<LongCommand>(&entry->run)) {
        // The request moves into the task, which reads its own arguments.
        auto owned = std::make_shared<IpcRequest>(std::move(request));
        state.jobs().spawn(std::move(reply), [&state, owned, task = *run] { return task(state, *owned); });
    } else if (const auto* run = std::get_if<DeferredCommand>(&entry->run)) {
        run_guarded(entry->name, reply, [&] { (*run)(state, request, reply); });
    } else {
        run_guarded(entry->name, reply, [&] { reply(std::get<ShortCommand>(entry->run)(state, request)); });
    }
    return true;
}

CommandDispatcher command_dispatcher(LauncherState& state) {
    return [&state](IpcRequest request, Reply reply) {
        return dispatch_command(state, std::move(request), std::move(reply));
    };
}

}  // namespace quorvel::launcher
