#pragma once
// What the window layer puts into the page: the document's base address, the
// bridge script injected at document start (window.__QUORVEL_IPC__ and the
// drag-region behaviour), and
// the event hub that turns emitted events into dispatch scripts for the
// page's listeners, holding them back while a page is loading.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::shell {

// The bridge script for a web view shown in the window with this label. It
// defines nothing outside documents of the page's origin.
std::string bridge_script(std::string_view window_label);

// The page's document as the window shows it, under the page's origin: with
// `<base href="app://localhost/">` first in its head, so that its relative
// addresses (its script, stylesheet and images) name its files on the app://
// origin.
std::string page_document(std::string_view html);

// A JavaScript string literal that evaluates to exactly this text.
std::string js_string_literal(std::string_view text);

// The event of the window's size, emitted by the window layer itself.
inline constexpr std::string_view kResizeEvent = "quorvel://resize";

// Listeners and pending events of one web view. Main thread only; it makes
// scripts, the caller evaluates them.
class EventHub {
public:
    // Emitted while no page is ready are kept, the oldest dropped beyond this.
    static constexpr std::size_t kMaxQueued = 256;

    // Registers a listener of the current page; answers its event id.
    std::uint32_t listen(std::string event, std::int64_t handler);
    // False when no such listener exists.
    bool unlisten(std::string_view event, std::uint32_t event_id);

    // The dispatch scripts of one event, one per listener; none while the page
    // is loading (the event waits) or when the payload is not valid JSON (the
    // event is dropped, as failed emits are).
    std::vector<std::string> emit(std::string_view name, std::string_view payload_json);

    // A new document starts: its listeners are gone, events wait.
    void page_loading();
    // The document has finished loading: the scripts of the events that waited.
    std::vector<std::string> page_ready();

    bool ready() const { return ready_; }
    std::size_t listener_count() const { return listeners_.size(); }
    std::size_t queued_count() const { return queued_.size(); }

private:
    struct Listener {
        std::string event;
        std::int64_t handler;
    };
    struct Pending {
        std::string name, payload_json;
    };
    std::vector<std::string> scripts_for(std::string_view name, std::string_view payload_json) const;

    std::map<std::uint32_t, Listener> listeners_;
    std::deque<Pending> queued_;
    std::uint32_t next_id_ = 1;
    bool ready_ = false;
};

}  // namespace quorvel::shell
