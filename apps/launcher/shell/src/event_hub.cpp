/*
 * Keeps the page's event listeners and turns each emitted event into one script per matching
 * listener. The hub runs no script itself: emit and page_ready return them for the caller to run.
 * Before page_ready, events wait in a bounded queue; page_loading puts the hub back into that
 * state.
 */
#include <fmt/format.h>

#include "quorvel/base/utf8.hpp"
#include "quorvel/json/document.hpp"
#include "quorvel/json/value.hpp"
#include "quorvel/shell/page_bridge.hpp"

namespace quorvel::shell {

std::uint32_t EventHub::listen(std::string event, std::int64_t handler) {
    std::uint32_t id = next_id_++;
    // After 4294967295 the counter wraps to 0, which is skipped, so no listener gets the id 0.
    if (next_id_ == 0) next_id_ = 1;
    listeners_[id] = Listener{std::move(event), handler};
    return id;
}

// The name has to match as well as the id; on a mismatch the listener stays.
bool EventHub::unlisten(std::string_view event, std::uint32_t event_id) {
    auto found = listeners_.find(event_id);
    if (found == listeners_.end() || found->second.event != event) return false;
    listeners_.erase(found);
    return true;
}

std::vector<std::string> EventHub::emit(std::string_view name, std::string_view payload_json) {
    // The payload goes into the page as the argument of JSON.parse, so a text
    // that is not JSON would only make the dispatch throw there.
    if (!base::is_valid_utf8(name) || !json::read_document<nlohmann::json>(payload_json)) return {};
    if (!ready_) {
        // A full queue loses its oldest event to make room for the new one.
        if (queued_.size() == kMaxQueued) queued_.pop_front();
        queued_.push_back({std::string(name), std::string(payload_json)});
        return {};
    }
    return scripts_for(name, payload_json);
}

// Listeners belong to the old document and go, while queued events are kept for the next one.
void EventHub::page_loading() {
    ready_ = false;
    listeners_.clear();
}

// Scripts come back in the order of emission. Queued events without a listener at this moment are
// dropped with the queue, so listeners must be registered before this call.
std::vector<std::string> EventHub::page_ready() {
    ready_ = true;
    std::vector<std::string> scripts;
    for (const Pending& event : queued_) {
        auto more = scripts_for(event.name, event.payload_json);
        scripts.insert(scripts.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    queued_.clear();
    return scripts;
}

std::vector<std::string> EventHub::scripts_for(std::string_view name, std::string_view payload_json) const {
    std::vector<std::string> scripts;
    std::string name_literal = js_string_literal(name);
    std::string payload_literal = js_string_literal(payload_json);
    for (const auto& [id, listener] : listeners_) {
        if (listener.event != name) continue;
        scripts.push_back(
            fmt::format("window.__QUORVEL_IPC__ && window.__QUORVEL_IPC__.dispatch({}, {}, JSON.parse({}));",
                        name_literal, id, payload_literal));
    }
    return scripts;
}

}  // namespace quorvel::shell
