/*
 * Polls a saves folder and emits its whole list when that differs from the last one seen; also
 * builds the notifier that tells that a game runs. Both send their events through
 * emit_ignoring_failure.
 */
#include "quorvel/runtime/saves_watcher.hpp"

#include <condition_variable>
#include <mutex>

namespace quorvel::runtime {

namespace {

// A failed emission is dropped, also one that throws: the watcher and the
// session go on whatever the page's side does.
void emit_ignoring_failure(const EventEmitter& emit, std::string_view name, const nlohmann::json& payload) {
    if (!emit) return;
    try {
        emit(name, payload);
    } catch (...) {  // dropped, as every failed emission is
    }
}

}  // namespace

nlohmann::json saves_updated_payload(std::string_view game_id, const std::vector<SaveFileEntry>& entries) {
    auto files = nlohmann::json::array();
    for (const auto& entry : entries) files.push_back(save_file_entry_to_value(entry));
    return nlohmann::json{{"game_id", game_id}, {"save_files", std::move(files)}};
}

void watch_save_files(const SavesWatch& watch, std::stop_token stop) {
    // Saves that are there at the start are the baseline and cause no event.
    std::vector<SaveFileEntry> previous = list_save_files(watch.saves_folder);
    std::mutex mutex;
    std::condition_variable_any wake;
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(mutex);
            // Nothing notifies wake, so this ends after the period or on a stop request. After a
            // stop during the wait the folder is still listed once more, which reports a save
            // written just before it.
            wake.wait_for(lock, stop, watch.period, [] { return false; });
        }
        std::vector<SaveFileEntry> current = list_save_files(watch.saves_folder);
        if (current == previous) continue;
        emit_ignoring_failure(watch.emit, kSavesUpdatedEvent, saves_updated_payload(watch.game_id, current));
        // Taken over even if the emission was dropped: the same list is not sent again.
        previous = std::move(current);
    }
}

GameRunningNotifier notify_game_running(EventEmitter emit, std::string game_id) {
    return [emit = std::move(emit), game_id = std::move(game_id)]() {
        emit_ignoring_failure(emit, kGameRunningEvent, nlohmann::json{{"game_id", game_id}});
    };
}

}  // namespace quorvel::runtime
