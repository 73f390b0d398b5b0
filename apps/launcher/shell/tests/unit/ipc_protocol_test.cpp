// Reading IPC calls, telling their origin, the built-in commands' arguments
// and the HTTP form of answers.

#include <gtest/gtest.h>

#include "quorvel/shell/desktop.hpp"
#include "quorvel/shell/ipc_protocol.hpp"

namespace quorvel::shell {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
using launcher::IpcResponse;

base::Bytes bytes(std::string_view text) { return {text.begin(), text.end()}; }

launcher::IpcRequest json_call(std::string command, std::string_view body) {
    return parse_ipc_request("POST", "/ipc/" + command, {{"Content-Type", "application/json"}}, bytes(body)).value();
}

TEST(ParseIpcRequest, ReadsCommandTypeHeadersAndBody) {
    auto call = parse_ipc_request("POST", "/ipc/plugin%3Aevent%7Clisten",
                                  {{"Content-Type", "application/json; charset=UTF-8"}, {"X-Quorvel-Window", "main"}},
                                  bytes(R"({"event":"x"})"));
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->command, "plugin:event|listen");
    EXPECT_EQ(call->content_type, "application/json");
    EXPECT_EQ(call->body, bytes(R"({"event":"x"})"));
    EXPECT_EQ(call->headers.at("x-quorvel-window"), "main");
    // Never taken from the request: the caller fills these in.
    EXPECT_EQ(call->window_label, "");
    EXPECT_FALSE(call->local_origin);

    auto raw =
        parse_ipc_request("POST", "/ipc/quorvel_write_downloaded_chunk",
                          {{"content-type", "Application/Octet-Stream"}, {"X-Chunk-Hash", "AB"}}, base::Bytes{0, 255});
    ASSERT_TRUE(raw) << raw.error();
    EXPECT_EQ(raw->content_type, "application/octet-stream");
    EXPECT_EQ(raw->headers.at("x-chunk-hash"), "AB");
    EXPECT_EQ(raw->body, (base::Bytes{0, 255}));

    // A repeated header counts with its first value, whatever the case of its names.
    auto repeated = parse_ipc_request("POST", "/ipc/quorvel_write_downloaded_chunk",
                                      {{"Content-Type", "application/octet-stream"},
                                       {"X-Chunk-Hash", "first"},
                                       {"x-chunk-hash", "second"},
                                       {"X-CHUNK-HASH", "third"}},
                                      {});
    ASSERT_TRUE(repeated) << repeated.error();
    EXPECT_EQ(repeated->headers.at("x-chunk-hash"), "first");
}

TEST(ParseIpcRequest, RefusesWhatIsNotACall) {
    const Headers json = {{"Content-Type", "application/json"}};
    struct Case {
        std::string method, path;
        Headers headers;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"GET", "/ipc/echo", json, "IPC calls must be POST requests, not GET"},
        {"OPTIONS", "/ipc/echo", json, "IPC calls must be POST requests, not OPTIONS"},
        {"POST", "/ipc/", json, "invalid command name in the IPC address"},
        {"POST", "/ipc/%zz", json, "invalid command name in the IPC address"},
        {"POST", "/ipc/%ff", json, "invalid command name in the IPC address"},
        {"POST", "/other", json, "not an IPC address"},
        {"POST", "/ipc/echo", {}, "IPC calls must carry Content-Type application/json or application/octet-stream"},
        {"POST",
         "/ipc/echo",
         {{"Content-Type", "text/plain"}},
         "IPC calls must carry Content-Type application/json or application/octet-stream"},
        {"POST",
         "/ipc/echo",
         {{"Content-Type", "application/x-www-form-urlencoded"}},
         "IPC calls must carry Content-Type application/json or application/octet-stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        auto call = parse_ipc_request(c.method, c.path, c.headers, {});
        ASSERT_FALSE(call);
        EXPECT_EQ(call.error(), c.error);
    }
    EXPECT_EQ(parse_ipc_request("POST", "/ipc/x", json, base::Bytes(kMaxIpcBody + 1)).error(),
              "IPC request body too large");
    EXPECT_TRUE(parse_ipc_request("POST", "/ipc/x", json, base::Bytes(kMaxIpcBody)));
}

TEST(CallOrigin, LocalOnlyForDocumentsOfThePageOriginThatThePageOriginSent) {
    struct Case {
        std::string page;
        std::optional<std::string> origin_header;
        CallOrigin::Kind kind;
        std::string url;
    };
    using K = CallOrigin::Kind;
    const std::vector<Case> cases = {
        {"http://localhost/index.html", "http://localhost", K::local, ""},
        {"http://localhost/index.html?scenario=x#top", "http://localhost", K::local, ""},
        {"http://localhost/", "http://localhost", K::local, ""},
        {"http://localhost", "http://localhost", K::local, ""},
        {"http://localhost:80/index.html", "http://localhost", K::local, ""},
        // No Origin: the engine always sends one with the page's calls.
        {"http://localhost/index.html", {}, K::remote, "http://localhost/index.html"},
        // A frame of another site inside the page, a sandboxed frame, another
        // port, the asset origin itself.
        {"http://localhost/index.html", "https://accounts.example.com", K::remote, "https://accounts.example.com"},
        {"http://localhost/index.html", "null", K::remote, "null"},
        {"http://localhost/index.html", "http://localhost:8080", K::remote, "http://localhost:8080"},
        {"http://localhost/index.html", "app://localhost", K::remote, "app://localhost"},
        {"http://localhost/index.html", "http://localhost/", K::remote, "http://localhost/"},
        // The web view shows another page, whatever the request says.
        {"http://localhost:8080/index.html", "http://localhost", K::remote, "http://localhost:8080/index.html"},
        {"https://localhost/index.html", "http://localhost", K::remote, "https://localhost/index.html"},
        {"http://localhost.example.org/", "http://localhost", K::remote, "http://localhost.example.org/"},
        {"http://127.0.0.1/", "http://localhost", K::remote, "http://127.0.0.1/"},
        {"app://localhost/index.html", "http://localhost", K::remote, "app://localhost/index.html"},
        {"about:blank", "http://localhost", K::remote, "about:blank"},
        {"", "http://localhost", K::remote, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page + " from " + c.origin_header.value_or("(none)"));
        CallOrigin origin = call_origin(c.page, c.origin_header);
        EXPECT_EQ(origin.kind, c.kind);
        EXPECT_EQ(origin.url, c.url);
    }
}

TEST(PageAddresses, TellThePageOriginAndLocalhostOnAnyPort) {
    struct Case {
        std::string uri;
        bool page, localhost;
    };
    const std::vector<Case> cases = {
        {"http://localhost/index.html", true, true},
        {"http://localhost", true, true},
        {"http://LOCALHOST/?q#f", true, true},
        {"http://localhost:80/a", true, true},
        {"http://user:secret@localhost/a", true, true},
        {"http://localhost:8080/", false, true},
        {"http://localhost:0/", false, true},
        {"http://a@b@localhost:9099/x", false, true},
        {"https://localhost/", false, false},
        {"app://localhost/index.html", false, false},
        {"http://localhost.example.org/", false, false},
        {"http://example.org/localhost", false, false},
        {"http://example.org/?u=http://localhost/", false, false},
        {"http://127.0.0.1/", false, false},
        {"http://[::1]/", false, false},
        {"about:blank", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(is_page_address(c.uri), c.page);
        EXPECT_EQ(is_localhost_http(c.uri), c.localhost);
    }
}

TEST(HttpAnswer, CarriesJsonBytesOrErrorText) {
    HttpAnswer json = http_answer(IpcResponse::json(R"({"a":1})"));
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(json.content_type, "application/json");
    EXPECT_EQ(json.body, bytes(R"({"a":1})"));
    HttpAnswer raw = http_answer(IpcResponse::raw({1, 2, 3}));
    EXPECT_EQ(raw.status, 200);
    EXPECT_EQ(raw.content_type, "application/octet-stream");
    EXPECT_EQ(raw.body, (base::Bytes{1, 2, 3}));
    HttpAnswer error = http_answer(IpcResponse::failure("missing chunk 'ab'"));
    EXPECT_EQ(error.status, 400);
    EXPECT_EQ(error.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(error.body, bytes("missing chunk 'ab'"));
}

TEST(BuiltinArguments, ReadsLabelsAndListenerArguments) {
    EXPECT_EQ(window_label_arg(json_call("plugin:window|close", R"({"label":"main"})")).value(), "main");
    EXPECT_EQ(window_label_arg(json_call("plugin:window|close", "{}")).value(), std::nullopt);
    EXPECT_EQ(window_label_arg(json_call("plugin:window|close", R"({"label":null})")).value(), std::nullopt);

    auto listen = listen_args(json_call("plugin:event|listen", R"({"event":"quorvel://resize","handler":12})"));
    ASSERT_TRUE(listen) << listen.error();
    EXPECT_EQ(listen->event, "quorvel://resize");
    EXPECT_EQ(listen->handler, 12);
    auto unlisten = unlisten_args(json_call("plugin:event|unlisten", R"({"event":"e","eventId":4294967295})"));
    ASSERT_TRUE(unlisten) << unlisten.error();
    EXPECT_EQ(unlisten->event_id, 4294967295u);
}

TEST(BuiltinArguments, ArgumentErrorsNameTheCommandAndTheKey) {
    struct Case {
        std::string command, body, error;
    };
    const std::string listen = "plugin:event|listen", unlisten = "plugin:event|unlisten", close = "plugin:window|close";
    const std::vector<Case> cases = {
        {listen, R"({"handler":1})", "invalid args `event` for command `plugin:event|listen`: missing required key"},
        {listen, R"({"event":3,"handler":1})",
         "invalid args `event` for command `plugin:event|listen`: expected a string"},
        {listen, R"({"event":"e","handler":"1"})",
         "invalid args `handler` for command `plugin:event|listen`: expected an integer in range"},
        {listen, R"({"event":"e","handler":1.5})",
         "invalid args `handler` for command `plugin:event|listen`: expected an integer in range"},
        {unlisten, R"({"event":"e","eventId":-1})",
         "invalid args `eventId` for command `plugin:event|unlisten`: expected an integer in range"},
        {unlisten, R"({"event":"e","eventId":4294967296})",
         "invalid args `eventId` for command `plugin:event|unlisten`: expected an integer in range"},
        {close, R"({"label":5})", "invalid args `label` for command `plugin:window|close`: expected a string"},
        {close, "[]", "invalid args for command `plugin:window|close`: expected a JSON object of arguments"},
        {close, "{", "invalid args for command `plugin:window|close`: EOF while parsing an object at line 1 column 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        launcher::IpcRequest call = json_call(c.command, c.body);
        std::string error = c.command == listen     ? listen_args(call).error()
                            : c.command == unlisten ? unlisten_args(call).error()
                                                    : window_label_arg(call).error();
        EXPECT_EQ(error, c.error);
    }
    auto raw =
        parse_ipc_request("POST", "/ipc/plugin%3Awindow%7Cclose", {{"Content-Type", "application/octet-stream"}}, {1});
    EXPECT_EQ(window_label_arg(raw.value()).error(),
              "invalid args for command `plugin:window|close`: expected a JSON object of arguments");
}

TEST(WebAddress, AddressesBeginningWithHttpOrHttpsAreOpened) {
    for (const char* good :
         {"http://example.org", "https://example.org/a?b=c#d", "https://[::1]:8080/", "https://user@host/p%20q",
          "http://", "https://", "https:///path", "https://exa mple.org", "https://a\nb"})
        EXPECT_TRUE(is_web_address(good)) << good;
    for (const char* bad :
         {"", "http:/", "HTTP://example.org", "Https://example.org", "ftp://example.org", "file:///etc/passwd",
          "javascript:alert(1)", " https://example.org", "mailto:a@b", "app://localhost/"})
        EXPECT_FALSE(is_web_address(bad)) << bad;
}

}  // namespace
}  // namespace quorvel::shell
