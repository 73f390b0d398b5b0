#pragma once
// The seam between the window layer (shell) and the launcher's commands
// (core): the request and answer of one IPC call, the reply and event
// callbacks, the dispatcher that the shell calls for every admitted
// application command, and what the commands need of the desktop. No GTK here:
// the core knows only these types. The protocol itself is apps/launcher/IPC.md.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/base/bytes.hpp"

namespace quorvel::launcher {

struct IpcRequest {
    std::string command;       // as sent, decoded
    std::string window_label;  // of the calling web view
    bool local_origin = false;
    std::string content_type;  // "application/json" or "application/octet-stream"
    base::Bytes body;
    std::map<std::string, std::string> headers;  // names lower-cased
};

struct IpcResponse {  // one of
    enum class Kind { json, bytes, error } kind = Kind::json;
    std::string json_text;  // Kind::json: the JSON text of the answer
    base::Bytes bytes;      // Kind::bytes
    std::string error;      // Kind::error: the error text

    static IpcResponse json(std::string text) { return {Kind::json, std::move(text), {}, {}}; }
    static IpcResponse raw(base::Bytes bytes) { return {Kind::bytes, {}, std::move(bytes), {}}; }
    static IpcResponse failure(std::string text) { return {Kind::error, {}, {}, std::move(text)}; }
};

// Answers exactly once, from any thread; the shell marshals to the main loop.
// Later calls are ignored.
using Reply = std::function<void(IpcResponse)>;

// Emits an event to the page; callable from any thread; failures ignored.
using EmitEvent = std::function<void(std::string name, std::string payload_json)>;

// Called by the shell on the main thread for every admitted application
// command (a name without the "plugin:" prefix). Either it takes the call and
// answers it through reply, at once or later from a job, and returns true; or
// it knows no such command, returns false and leaves reply alone, and the
// shell answers "Command {} not found".
using CommandDispatcher = std::function<bool(IpcRequest request, Reply reply)>;

// The text of a call whose JSON arguments lack a key or hold it with the
// wrong type; the built-in commands and the launcher's commands share it.
inline std::string argument_error(std::string_view command, std::string_view key, std::string_view detail) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(detail);
    return text;
}

// What the commands need of the desktop. The shell implements it on GTK.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // Shows the native folder chooser with this title. Answers exactly once,
    // on the main thread, when it closes: the chosen folder, or nothing when
    // the user cancelled. Callable from any thread.
    virtual void pick_folder(std::string title, std::function<void(std::optional<std::filesystem::path>)> answer) = 0;

    // Opens an http:// or https:// address in the user's default browser
    // without waiting for it. Fails with the operating system's text, or with
    // a text of its own for an address of any other kind (nothing is opened).
    virtual std::expected<void, std::string> open_url(const std::string& url) = 0;

    // Emits an event to the page; callable from any thread; failures ignored.
    virtual void emit_event(std::string name, std::string payload_json) = 0;
};

}  // namespace quorvel::launcher
