#include "quorvel/launcher/dispatcher.hpp"

#include <array>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "answers.hpp"
#include "commands/commands.hpp"

namespace quorvel::launcher {

namespace {

using ShortCommand = IpcResponse (*)(LauncherState&, const IpcRequest&);
using DeferredCommand = void (*)(LauncherState&, const IpcRequest&, Reply);
using LongCommand = IpcResponse (*)(LauncherState&, IpcRequest&);

struct CommandEntry {
    std::string_view name;
    ShortCommand run_short = nullptr;
    DeferredCommand run_deferred = nullptr;
    LongCommand run_long = nullptr;
};

constexpr std::array kCommands = {
    CommandEntry{.name = "quorvel_inspect_qvl", .run_short = commands::inspect_qvl},
    CommandEntry{.name = "quorvel_validate_dir", .run_short = commands::validate_dir},
    CommandEntry{.name = "quorvel_open_external_url", .run_short = commands::open_external_url},
    CommandEntry{.name = "quorvel_pick_folder", .run_deferred = commands::pick_folder},
    CommandEntry{.name = "quorvel_write_downloaded_chunk", .run_long = commands::write_downloaded_chunk},
    CommandEntry{.name = "quorvel_read_staged_chunk", .run_long = commands::read_staged_chunk},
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

    if (entry->run_long != nullptr) {
        // The request moves into the task, which reads its own arguments.
        auto owned = std::make_shared<IpcRequest>(std::move(request));
        state.jobs().spawn(std::move(reply), [&state, owned, run = entry->run_long] { return run(state, *owned); });
    } else if (entry->run_deferred != nullptr) {
        run_guarded(entry->name, reply, [&] { entry->run_deferred(state, request, reply); });
    } else {
        run_guarded(entry->name, reply, [&] { reply(entry->run_short(state, request)); });
    }
    return true;
}

CommandDispatcher command_dispatcher(LauncherState& state) {
    return [&state](IpcRequest request, Reply reply) {
        return dispatch_command(state, std::move(request), std::move(reply));
    };
}

}  // namespace quorvel::launcher
