// The app:// scheme. "app://localhost/ipc/<command>" takes IPC calls; every
// other address of the origin is answered from the page's asset table. The
// page's document is of another origin (http://localhost), so every answer
// allows that origin, and that origin alone, to read it (CORS).

#include <atomic>

#include <fmt/format.h>

#include "main_loop.hpp"
#include "quorvel/shell/ipc_protocol.hpp"
#include "shell_app.hpp"

namespace quorvel::shell {
namespace {

// What every answer says to the engine's cross-origin checks: only the page's
// origin may read it.
void allow_page_origin(SoupMessageHeaders* headers) {
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", std::string(kPageOrigin).c_str());
    soup_message_headers_replace(headers, "Vary", "Origin");
}

void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, base::Bytes body) {
    auto* heap = new base::Bytes(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        heap->data(), heap->size(), [](gpointer data) { delete static_cast<base::Bytes*>(data); }, heap);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    std::string type(content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // The page reads the answer's type from its headers.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    allow_page_origin(headers);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void finish_ipc(WebKitURISchemeRequest* request, const launcher::IpcResponse& response) {
    HttpAnswer answer = http_answer(response);
    finish(request, answer.status, answer.content_type, std::move(answer.body));
}

void finish_error(WebKitURISchemeRequest* request, std::string_view text) {
    finish_ipc(request, launcher::IpcResponse::failure(std::string(text)));
}

// One call in flight. The Reply's copies share it; the first answer wins, and
// a call whose last Reply goes away unanswered is answered with an error, so
// the page's promise always settles. The request is released on the main
// thread only.
class PendingCall {
public:
    PendingCall(WebKitURISchemeRequest* request, std::string command)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), command_(std::move(command)) {}
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    ~PendingCall() {
        WebKitURISchemeRequest* request = request_;
        bool answered = answered_.load();
        std::string command = std::move(command_);
        post_to_main([request, answered, command] {
            if (!answered) finish_error(request, fmt::format("Command {} gave no answer", command));
            g_object_unref(request);
        });
    }

    void answer(launcher::IpcResponse response) {
        if (answered_.exchange(true)) return;
        g_object_ref(request_);
        WebKitURISchemeRequest* request = request_;
        post_to_main([request, response = std::move(response)] {
            finish_ipc(request, response);
            g_object_unref(request);
        });
    }

private:
    WebKitURISchemeRequest* request_;
    std::string command_;
    std::atomic<bool> answered_{false};
};

std::vector<std::pair<std::string, std::string>> request_headers(WebKitURISchemeRequest* request) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
        soup_message_headers_foreach(
            h,
            [](const char* name, const char* value, gpointer data) {
                static_cast<std::vector<std::pair<std::string, std::string>>*>(data)->emplace_back(name, value);
            },
            &headers);
    return headers;
}

// The body of an admitted call, read up to one byte past the limit so that
// an oversized body is seen as such. WebKit hands it over from memory.
//
// Asking the engine for a body ends the program when the body holds a Blob
// (a Blob, a File, a FormData with either, even an empty Blob): to hand it
// over, WebKitGTK resolves the Blob through WebCore's blob registry, which
// exists in the web and network processes but not in this one, and reads
// through a null pointer (`createBodyStream`, `resolveBlobReferences`,
// `blobRegistry()` with no platform strategies in the UI process). Text,
// ArrayBuffer, typed-array and plain FormData bodies are held as bytes and
// read safely; a ReadableStream body is refused by the engine before it is
// sent. So the body is asked for only once the caller is admitted (the
// page's own document, whose bridge sends bytes and refuses Blob bodies
// before they are sent), never for anyone else.
std::expected<base::Bytes, std::string> request_body(WebKitURISchemeRequest* request) {
    base::Bytes body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) return body;
    constexpr gsize kStep = 1 << 16;
    std::string failure;
    while (body.size() <= kMaxIpcBody) {
        std::size_t at = body.size();
        body.resize(at + kStep);
        GError* error = nullptr;
        gssize got = g_input_stream_read(stream, body.data() + at, kStep, nullptr, &error);
        if (got < 0) {
            failure = fmt::format("cannot read the IPC request body: {}", error->message);
            g_error_free(error);
            break;
        }
        body.resize(at + static_cast<std::size_t>(got));
        if (got == 0) break;
    }
    g_object_unref(stream);
    if (!failure.empty()) return std::unexpected(failure);
    if (body.size() > kMaxIpcBody) return std::unexpected("IPC request body too large");
    return body;
}

std::optional<std::string> origin_of(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    if (origin == nullptr) return std::nullopt;
    return std::string(origin);
}

void handle_ipc(ShellApp& app, WebKitURISchemeRequest* request, std::string_view path) {
    // Who called is what the engine says, never what the request says, and it
    // is settled from the request's view, its document and its headers alone,
    // before anything of the body is touched.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    ShellWindow* caller = view ? app.window_of(view) : nullptr;
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    const CallOrigin origin = call_origin(page ? page : "", origin_of(request));

    // The call without its body, which comes once the caller is admitted.
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    auto parsed = parse_ipc_request(method ? method : "", path, request_headers(request), {});
    if (!parsed) return finish_error(request, parsed.error());
    launcher::IpcRequest call = std::move(*parsed);
    call.window_label = caller ? caller->label : "";
    call.local_origin = origin.kind == CallOrigin::Kind::local;

    const CallSite site{call.window_label, call.window_label, origin};
    const Admission admission = admit(app.context().permissions, call.command, site);
    if (admission == Admission::refused || (admission == Admission::builtin_command && caller == nullptr))
        return finish_error(request, not_allowed_text(call.command));

    auto body = request_body(request);
    if (!body) return finish_error(request, body.error());
    call.body = std::move(*body);

    auto pending = std::make_shared<PendingCall>(request, call.command);
    launcher::Reply reply = [pending](launcher::IpcResponse response) { pending->answer(std::move(response)); };
    if (admission == Admission::builtin_command) return run_builtin_command(app, *caller, call, reply);
    std::string command = call.command;
    if (!app.dispatcher() || !app.dispatcher()(std::move(call), reply))
        reply(launcher::IpcResponse::failure(not_found_text(command)));
}

void handle_asset(ShellApp& app, WebKitURISchemeRequest* request, std::string_view path) {
    auto asset = serve_asset(app.context().assets, path);
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "the page has no start document");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    finish(request, 200, asset->media_type, std::move(asset->bytes));
}

}  // namespace

void handle_scheme_request(ShellApp& app, WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string_view p = path ? path : "";
    // Only the one origin exists.
    if (uri == nullptr || !is_app_page(uri)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown app:// host");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    if (p.starts_with(kIpcPathPrefix)) return handle_ipc(app, request, p);
    handle_asset(app, request, p);
}

}  // namespace quorvel::shell
