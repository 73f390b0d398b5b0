#pragma once
// The IPC transport of apps/launcher/IPC.md without the web view: reading a
// call from the parts of its HTTP request, telling where it came from, the
// arguments of the built-in commands, and the HTTP form of an answer.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel/launcher/ipc.hpp"
#include "quorvel/shell/permissions.hpp"

namespace quorvel::shell {

// The page's files and the IPC endpoint live on the app:// origin; the page's
// document is shown as a document of the plain http origin below (the shell
// loads it from the asset table itself; nothing of that origin ever comes
// from the network), whose storage holds the page's data.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kPageOrigin = "http://localhost";
inline constexpr std::string_view kIpcPathPrefix = "/ipc/";

// The largest request body taken: a stored chunk (64 MiB of plain data at
// most, a little more once sealed) with room to spare.
inline constexpr std::size_t kMaxIpcBody = 96u << 20;

// The command, content type, body and lower-cased headers of a POST to
// "/ipc/<command>"; a header that comes more than once keeps its first value.
// The window label and origin are filled in by the caller from the web view
// that sent it. Fails with the text that the call is answered with.
std::expected<launcher::IpcRequest, std::string> parse_ipc_request(
    std::string_view method, std::string_view path, const std::vector<std::pair<std::string, std::string>>& headers,
    base::Bytes body);

// The origin of a call: local only when the web view shows a document of the
// page's origin (http://localhost) and the request's Origin header, which the
// engine sets and pages cannot, is exactly that origin. A frame of another
// site inside the page, a request without an Origin and every other page are
// remote.
CallOrigin call_origin(std::string_view page_uri, std::optional<std::string_view> origin_header);

// True when the address is on the app:// origin.
bool is_app_page(std::string_view uri);
// True when the address is on the page's origin: http, host localhost, the
// default port.
bool is_page_address(std::string_view uri);
// True when the address is an http address of the host localhost, on any port.
bool is_localhost_http(std::string_view uri);

struct HttpAnswer {
    int status = 200;
    std::string content_type;
    base::Bytes body;
};
HttpAnswer http_answer(const launcher::IpcResponse& response);

// Arguments of the built-in commands, read from the call's JSON object.
// Failures are the argument-error texts.
struct ListenArgs {
    std::string event;
    std::int64_t handler = 0;
};
struct UnlistenArgs {
    std::string event;
    std::uint32_t event_id = 0;
};
// The window a window command acts on: "label" when given, else nothing (the
// calling window).
std::expected<std::optional<std::string>, std::string> window_label_arg(const launcher::IpcRequest& request);
std::expected<ListenArgs, std::string> listen_args(const launcher::IpcRequest& request);
std::expected<UnlistenArgs, std::string> unlisten_args(const launcher::IpcRequest& request);

}  // namespace quorvel::shell
