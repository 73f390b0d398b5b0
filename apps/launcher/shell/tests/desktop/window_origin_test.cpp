// The page's origin, http://localhost, exists only inside the window: the
// shell shows the page's document under it and nothing of it ever comes from
// the network. Servers of the test listen where the network would be asked,
// on both loopback families, and must see nothing but what other origins may
// load; and what another origin loads gets no bridge and reaches no command.

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "loopback_server.hpp"
#include "window_test.hpp"

namespace quorvel::shell::testing {
namespace {

using nlohmann::json;

// Where the page's origin would be asked for (port 80 of both loopback
// families) is watched by a server of the test; without it the test cannot
// tell that nothing went there, and says so instead of passing.
constexpr const char* kDefaultPortTaken =
    "port 80 could not be had on both loopback families here: nothing showed whether the page's origin was asked "
    "for over the network";

// Served by the test to frames and windows of other origins: looks for the
// bridge, calls a command both ways a page can, and tells the page.
constexpr const char* kOtherOriginPage = R"(<!doctype html><meta charset="utf-8"><script>
  const from = new URLSearchParams(location.search).get("from");
  const call = (type) => fetch("app://localhost/ipc/echo", { method: "POST", headers: { "Content-Type": type }, body: "{}" })
    .then((r) => String(r.status), () => "failed");
  Promise.all([call("application/json"), call("text/plain")]).then((calls) => {
    (window.opener || window.parent).postMessage({ from, origin: location.origin, bridge: typeof window.__QUORVEL_IPC__, calls }, "*");
    if (window.opener) window.close();
  });
</script>)";

TEST_F(WindowTest, NothingOfThePageOriginComesFromTheNetworkAndOtherOriginsGetNoBridge) {
    LoopbackServer other(std::map<std::string, std::string>{{"/page.html", kOtherOriginPage}});
    ASSERT_TRUE(other.listening());
    // The page's origin itself is port 80: watched when it is free here.
    LoopbackServer default_port({}, 80);

    WindowRun result =
        run({.scenario = "localhost", .on_tick = {}, .keep_running = {}, .on_test_call = [&](const json&) {
                 return json{{"port", other.port()}};
             }});
    const json& r = result.report;

    // The page stays, whatever address of the page's origin it is sent to.
    const std::string start = r["start"];
    EXPECT_EQ(start, "http://localhost/index.html?scenario=localhost");
    EXPECT_EQ(r["top"], start);
    EXPECT_EQ(r["topPort"], start);
    EXPECT_EQ(r["topUser"], start);
    EXPECT_EQ(r["topSelf"], start);
    // No window for the page's origin; one for another port of the host.
    EXPECT_EQ(r["openPage"], false);
    EXPECT_EQ(r["openOtherPort"], true);

    // Only the other origin's page was asked for, once by the frame and once
    // by the window; the frames and windows sent to localhost reached nothing.
    std::vector<std::string> asked = other.requests();
    std::ranges::sort(asked);
    EXPECT_EQ(asked, (std::vector<std::string>{"/page.html?from=frame", "/page.html?from=popup"}));
    const std::string other_origin = fmt::format("http://127.0.0.1:{}", other.port());
    const std::string other_port = fmt::format("http://localhost:{}", other.port());
    EXPECT_EQ(r["reports"], json::parse(fmt::format(
                                R"([{{"from":"frame","origin":"{}","bridge":"undefined","calls":["failed","failed"]}},
                                    {{"from":"popup","origin":"{}","bridge":"undefined","calls":["failed","failed"]}}])",
                                other_origin, other_port)))
        << r.dump(2);
    EXPECT_EQ(std::count(result.commands.begin(), result.commands.end(), "echo"), 0);

    // (The engine may open a connection ahead for a top-level navigation
    // while its decision is pending; a refused one sends nothing on it.)
    if (!default_port.listening()) GTEST_SKIP() << kDefaultPortTaken;
    EXPECT_EQ(default_port.requests(), std::vector<std::string>{});
}

// Served to frames and windows of other origins, and given to a data: frame:
// posts every kind of body that a page can send to the endpoint, both ways,
// and tells the page what came back. A window goes on to a second page that
// does the same.
constexpr const char* kBodyPoster = R"(<!doctype html><meta charset="utf-8"><script>
  const from = new URLSearchParams(location.search).get("from") || "data";
  const formWith = (value) => { const form = new FormData(); form.append("a", value); return form; };
  const bodies = {
    blob: () => new Blob(["{}"], { type: "text/plain" }),
    emptyBlob: () => new Blob([]),
    file: () => new File(["{}"], "args.json", { type: "application/json" }),
    formData: () => formWith("text"),
    formDataWithBlob: () => formWith(new Blob(["x"])),
    stream: () => new ReadableStream({ start(c) { c.enqueue(new Uint8Array([123, 125])); c.close(); } }),
    none: () => undefined,
    bytes: () => new Uint8Array([123, 125]),
  };
  (async () => {
    const seen = {};
    for (const [name, make] of Object.entries(bodies)) {
      for (const mode of ["no-cors", "cors"]) {
        const init = { method: "POST", mode, body: make() };
        if (mode === "cors") init.headers = { "Content-Type": "application/json", "X-Quorvel-Window": "main" };
        if (name === "stream") init.duplex = "half";
        seen[`${name} ${mode}`] = await fetch("app://localhost/ipc/echo", init)
          .then((r) => (r.type === "opaque" ? "sent" : String(r.status)), () => "failed");
      }
    }
    seen.xhr = await new Promise((done) => {
      const xhr = new XMLHttpRequest();
      xhr.open("POST", "app://localhost/ipc/echo");
      xhr.onload = () => done(String(xhr.status));
      xhr.onerror = () => done("failed");
      xhr.send(new Blob(["{}"]));
    });
    (window.opener || window.parent).postMessage({ from, seen }, "*");
    if (from === "popup") location.href = "/bodies.html?from=popup-next";
    else if (window.opener) window.close();
  })();
</script>)";

// Whatever body a document that is not the page sends to the endpoint, the
// program goes on and nothing runs: its body is never asked for (WebKitGTK
// ends the program when asked for a Blob body). The page's own requests with
// a Blob are refused before they are sent; those with text and bytes work.
TEST_F(WindowTest, NoBodyFromAnyDocumentEndsTheProgramAndOnlyThePageReachesCommands) {
    LoopbackServer other(std::map<std::string, std::string>{{"/bodies.html", kBodyPoster}});
    ASSERT_TRUE(other.listening());
    WindowRun result = run({.scenario = "bodies", .on_tick = {}, .keep_running = {}, .on_test_call = [&](const json&) {
                                return json{{"port", other.port()}, {"poster", kBodyPoster}};
                            }});
    const json& r = result.report;

    ASSERT_TRUE(r["reports"].is_array()) << r.dump(2);
    std::vector<std::string> from;
    for (const json& report : r["reports"]) {
        from.push_back(report["from"]);
        ASSERT_EQ(report["seen"].size(), 17u) << report.dump(2);
        for (const auto& [body, outcome] : report["seen"].items())
            EXPECT_TRUE(outcome == "sent" || outcome == "failed") << report["from"] << " " << body << ": " << outcome;
    }
    EXPECT_EQ(from, (std::vector<std::string>{"data", "frame", "popup", "popup-next"}));

    const std::string refused =
        "TypeError: app://localhost/ipc/ takes text or bytes (an ArrayBuffer or a typed array), not a Blob, a File or "
        "a FormData that holds one";
    EXPECT_EQ(r["ownBlob"], refused);
    EXPECT_EQ(r["ownFile"], refused);
    EXPECT_EQ(r["ownFormData"], refused);
    EXPECT_EQ(r["ownRequest"], "TypeError");
    EXPECT_EQ(r["ownXhr"], "TypeError");
    // A FormData of text is bytes to the engine: read, and echoed.
    EXPECT_TRUE(r["ownPlainForm"].get<std::string>().starts_with("200 ------WebKitFormBoundary")) << r.dump(2);
    EXPECT_EQ(r["ownText"], R"(200 {"text":"own"})");
    EXPECT_EQ(r["bytes"]["bytes"], json::parse("[1,2,3,67]"));
    // Only the page's own calls ran.
    EXPECT_EQ(std::count(result.commands.begin(), result.commands.end(), "echo"), 2);
    EXPECT_EQ(std::count(result.commands.begin(), result.commands.end(), "echo_bytes"), 1);
}

// A reload of the page (`location.reload()`) shows the embedded
// document again, under the same address, with its bridge.
TEST_F(WindowTest, AReloadShowsTheEmbeddedDocumentAgain) {
    LoopbackServer default_port({}, 80);
    const json r = run("reload").report;
    EXPECT_EQ(r["before"], "http://localhost/index.html?scenario=reload") << r.dump(2);
    EXPECT_EQ(r["after"], r["before"]);
    if (!default_port.listening()) GTEST_SKIP() << kDefaultPortTaken;
    EXPECT_EQ(default_port.requests(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorvel::shell::testing
