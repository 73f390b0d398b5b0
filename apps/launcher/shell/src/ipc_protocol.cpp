/*
 * Translates between the engine's HTTP-like requests and the launcher's IPC calls.
 * parse_ipc_request checks and normalises a request, call_origin classifies its sender as local or
 * remote, and http_answer turns the result back into a status, type and body. The argument readers
 * at the end decode the JSON bodies of the built-in window and event commands and build on the
 * request that parse_ipc_request produced.
 */
#include "quorvel/shell/ipc_protocol.hpp"

#include <fmt/format.h>

#include "quorvel/base/utf8.hpp"
#include "quorvel/json/document.hpp"
#include "quorvel/json/value.hpp"
#include "quorvel/shell/ui_assets.hpp"

namespace quorvel::shell {
namespace {

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kOctetStream = "application/octet-stream";

// Changes ASCII letters only and leaves other bytes alone, so the result does not depend on the
// locale.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The arguments object of a built-in command.
std::expected<nlohmann::json, std::string> arguments(const launcher::IpcRequest& request) {
    auto invalid = [&](std::string_view why) {
        return fmt::format("invalid args for command `{}`: {}", request.command, why);
    };
    // An exact comparison is enough because parse_ipc_request has already lowercased the type and
    // cut off its parameters.
    if (request.content_type != kJson) return std::unexpected(invalid("expected a JSON object of arguments"));
    auto value = json::read_document<nlohmann::json>(base::as_text(request.body));
    if (!value) return std::unexpected(invalid(value.error().display()));
    if (!value->is_object()) return std::unexpected(invalid("expected a JSON object of arguments"));
    return std::move(*value);
}

// A null value is reported as missing, the same as an absent key.
std::expected<std::string, std::string> string_arg(const launcher::IpcRequest& request, const nlohmann::json& args,
                                                   std::string_view key) {
    auto found = args.find(key);
    if (found == args.end() || found->is_null())
        return std::unexpected(launcher::argument_error(request.command, key, "missing required key"));
    if (!found->is_string())
        return std::unexpected(launcher::argument_error(request.command, key, "expected a string"));
    return found->get<std::string>();
}

// Reads an integer that must lie between min and max. Numbers with a fraction part or exponent,
// which the JSON library holds as floating point, match neither branch and are refused, even 1.0.
template <typename T>
std::expected<T, std::string> integer_arg(const launcher::IpcRequest& request, const nlohmann::json& args,
                                          std::string_view key, T min, T max) {
    auto found = args.find(key);
    if (found == args.end() || found->is_null())
        return std::unexpected(launcher::argument_error(request.command, key, "missing required key"));
    bool fits = false;
    T value{};
    // The unsigned case must come first, since is_number_integer also holds for unsigned values.
    // It tests max alone, which suffices as long as min is not above zero, as in both uses below.
    if (found->is_number_unsigned()) {
        auto v = found->get<std::uint64_t>();
        fits = v <= static_cast<std::uint64_t>(max);
        value = static_cast<T>(v);
    } else if (found->is_number_integer()) {
        auto v = found->get<std::int64_t>();
        // The test for a negative value comes before the cast, because -1 as an unsigned number
        // would be 18446744073709551615 and fail against max even where min allows it.
        fits = v >= static_cast<std::int64_t>(min) &&
               (v < 0 || static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(max));
        value = static_cast<T>(v);
    }
    if (!fits) return std::unexpected(launcher::argument_error(request.command, key, "expected an integer in range"));
    return value;
}

}  // namespace

// Checks run from the address to the body, and the request is built only after the command name
// and size have passed. The page sends the name percent-encoded: "plugin%3Aevent%7Clisten" is
// decoded to "plugin:event|listen".
std::expected<launcher::IpcRequest, std::string> parse_ipc_request(
    std::string_view method, std::string_view path, const std::vector<std::pair<std::string, std::string>>& headers,
    base::Bytes body) {
    if (method != "POST") return std::unexpected(fmt::format("IPC calls must be POST requests, not {}", method));
    if (!path.starts_with(kIpcPathPrefix)) return std::unexpected("not an IPC address");
    // UTF-8 is checked after decoding, because percent escapes can produce arbitrary bytes.
    auto command = percent_decode(path.substr(kIpcPathPrefix.size()));
    if (!command || command->empty() || !base::is_valid_utf8(*command))
        return std::unexpected("invalid command name in the IPC address");
    if (body.size() > kMaxIpcBody) return std::unexpected("IPC request body too large");

    launcher::IpcRequest request;
    request.command = std::move(*command);
    // A header given more than once counts with its first value.
    for (const auto& [name, value] : headers) request.headers.try_emplace(lower(name), value);
    // Only the two types of the protocol. (They keep no other origin out:
    // the engine sends app:// requests without asking first. The origin
    // check does.)
    auto type = request.headers.find("content-type");
    // "Application/JSON; charset=utf-8" becomes "application/json". Without a semicolon the whole
    // value is kept, and a missing header leaves an empty type, which the next check refuses.
    std::string media =
        type == request.headers.end() ? "" : lower(trim(type->second.substr(0, type->second.find(';'))));
    if (media != kJson && media != kOctetStream)
        return std::unexpected("IPC calls must carry Content-Type application/json or application/octet-stream");
    request.content_type = std::move(media);
    request.body = std::move(body);
    return request;
}

// The character after the origin has to end it; otherwise a longer host name that merely begins
// with the same letters would count as the app.
bool is_app_page(std::string_view uri) {
    if (!uri.starts_with(kAppOrigin)) return false;
    std::string_view rest = uri.substr(kAppOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && lower(a) == lower(b);
}

// The host and port of an http address ("http://[user@]host[:port]..."), as
// the engine writes addresses; nothing for any other scheme.
struct HttpAuthority {
    std::string_view host, port;
};
std::optional<HttpAuthority> http_authority(std::string_view uri) {
    constexpr std::string_view kHttp = "http://";
    if (uri.size() < kHttp.size() || !equals_ignoring_case(uri.substr(0, kHttp.size()), kHttp)) return std::nullopt;
    std::string_view authority = uri.substr(kHttp.size());
    // The authority is cut off before the search for '@', so that one in a path or query is not
    // taken for the end of a user name.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    HttpAuthority parts{authority, {}};
    // A bracketed IPv6 host such as "[::1]" contains colons without having a port, so an authority
    // that ends with the bracket is kept whole.
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos && !authority.ends_with(']')) {
        parts.host = authority.substr(0, colon);
        parts.port = authority.substr(colon + 1);
    }
    return parts;
}

}  // namespace

bool is_localhost_http(std::string_view uri) {
    auto parts = http_authority(uri);
    return parts && equals_ignoring_case(parts->host, "localhost");
}

bool is_page_address(std::string_view uri) {
    auto parts = http_authority(uri);
    return parts && equals_ignoring_case(parts->host, "localhost") && (parts->port.empty() || parts->port == "80");
}

// Local requires both the exact origin header and a page at the page address. Otherwise the call
// is remote and carries the address that failed the test, or the page's address when there is no
// header; grants for remote callers are matched against that text.
CallOrigin call_origin(std::string_view page_uri, std::optional<std::string_view> origin_header) {
    if (!origin_header) return CallOrigin::remote(std::string(page_uri));
    if (*origin_header != kPageOrigin) return CallOrigin::remote(std::string(*origin_header));
    if (!is_page_address(page_uri)) return CallOrigin::remote(std::string(page_uri));
    return CallOrigin::local();
}

// Errors get status 400 with their text as the body. The page script depends on this: its invoke
// throws the body of any answer that is not ok, and picks bytes or JSON by the content type.
HttpAnswer http_answer(const launcher::IpcResponse& response) {
    using Kind = launcher::IpcResponse::Kind;
    switch (response.kind) {
        case Kind::json: {
            auto text = base::as_bytes(response.json_text);
            return {200, std::string(kJson), base::Bytes(text.begin(), text.end())};
        }
        case Kind::bytes: return {200, std::string(kOctetStream), response.bytes};
        case Kind::error: break;
    }
    auto text = base::as_bytes(response.error);
    return {400, "text/plain; charset=utf-8", base::Bytes(text.begin(), text.end())};
}

// Three outcomes: an error for bad arguments, an empty optional when the label is absent or null,
// and otherwise the label.
std::expected<std::optional<std::string>, std::string> window_label_arg(const launcher::IpcRequest& request) {
    auto args = arguments(request);
    if (!args) return std::unexpected(args.error());
    auto found = args->find("label");
    if (found == args->end() || found->is_null()) return std::optional<std::string>{};
    if (!found->is_string())
        return std::unexpected(launcher::argument_error(request.command, "label", "expected a string"));
    return std::optional<std::string>(found->get<std::string>());
}

std::expected<ListenArgs, std::string> listen_args(const launcher::IpcRequest& request) {
    auto args = arguments(request);
    if (!args) return std::unexpected(args.error());
    auto event = string_arg(request, *args, "event");
    if (!event) return std::unexpected(event.error());
    // The bounds are plus and minus 9007199254740992, the range within which a JavaScript number
    // holds every integer exactly.
    auto handler =
        integer_arg<std::int64_t>(request, *args, "handler", -(std::int64_t{1} << 53), std::int64_t{1} << 53);
    if (!handler) return std::unexpected(handler.error());
    return ListenArgs{std::move(*event), *handler};
}

std::expected<UnlistenArgs, std::string> unlisten_args(const launcher::IpcRequest& request) {
    auto args = arguments(request);
    if (!args) return std::unexpected(args.error());
    auto event = string_arg(request, *args, "event");
    if (!event) return std::unexpected(event.error());
    // The range is that of the hub's ids, so 4294967296 is refused instead of wrapping to 0.
    auto id = integer_arg<std::uint32_t>(request, *args, "eventId", 0, UINT32_MAX);
    if (!id) return std::unexpected(id.error());
    return UnlistenArgs{std::move(*event), *id};
}

}  // namespace quorvel::shell
