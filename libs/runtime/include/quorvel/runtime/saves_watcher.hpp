#pragma once
// Telling the page about a running game: the saves watcher, which lists the
// game's saves folder again and again while the game runs and reports every
// change, and the one-shot notice that the game is running.

#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvel/runtime/saves.hpp"

namespace quorvel::runtime {

inline constexpr std::string_view kSavesUpdatedEvent = "quorvel-saves-updated";
inline constexpr std::string_view kGameRunningEvent = "quorvel-game-running";

// Sends one named event with its payload to the page. It reports nothing: a
// failed emission is dropped, even one that throws. It is called from the
// watcher's thread and from the play session's, so it must be safe from any
// thread.
using EventEmitter = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// {"game_id", "save_files"}: the value forms of the entries, in list order.
nlohmann::json saves_updated_payload(std::string_view game_id, const std::vector<SaveFileEntry>& entries);

struct SavesWatch {
    EventEmitter emit;
    std::filesystem::path saves_folder;
    std::string game_id;  // as the launch command received it
    std::chrono::milliseconds period{1200};
};

// The body of the watcher thread. Lists the folder, then until stop is
// requested: waits one period, lists again, and emits "quorvel-saves-updated"
// with the whole new list whenever it differs from the one before (names,
// sizes, times or order). No event for the first listing. A stop request cuts
// the wait short; the pass it falls in still lists once more (and may emit),
// then the watcher returns.
void watch_save_files(const SavesWatch& watch, std::stop_token stop);

// Called at most once by the play session, when the game has started; empty
// when the caller wants no notice.
using GameRunningNotifier = std::move_only_function<void()>;

// A notifier that emits "quorvel-game-running" with {"game_id"} and owns the
// emitter and the id until it is called or released.
GameRunningNotifier notify_game_running(EventEmitter emit, std::string game_id);

}  // namespace quorvel::runtime
