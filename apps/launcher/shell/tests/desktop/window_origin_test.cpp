// The page's origin, http://localhost, exists only inside the window: the
// shell shows the page's document under it and nothing of it ever comes from
// the network. Servers of the test listen where the network would be asked,
// on both loopback families, and must see nothing but what other origins may
// load; and what another origin loads gets no bridge and reaches no command.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include <fmt/format.h>

#include "loopback_server.hpp"
#include "window_test.hpp"

namespace quorvel::shell::testing {
namespace {

using nlohmann::json;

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
    // (The engine may open a connection ahead for a top-level navigation
    // while its decision is pending; a refused one sends nothing on it.)
    if (default_port.listening()) {
        EXPECT_EQ(default_port.requests(), std::vector<std::string>{});
    } else {
        std::cout << "[ NOTE     ] port 80 is taken here: the default port was not watched\n";
    }

    const std::string other_origin = fmt::format("http://127.0.0.1:{}", other.port());
    const std::string other_port = fmt::format("http://localhost:{}", other.port());
    EXPECT_EQ(r["reports"], json::parse(fmt::format(
                                R"([{{"from":"frame","origin":"{}","bridge":"undefined","calls":["failed","failed"]}},
                                    {{"from":"popup","origin":"{}","bridge":"undefined","calls":["failed","failed"]}}])",
                                other_origin, other_port)))
        << r.dump(2);
    EXPECT_EQ(std::count(result.commands.begin(), result.commands.end(), "echo"), 0);
}

// A reload of the page (`location.reload()`) shows the embedded
// document again, under the same address, with its bridge.
TEST_F(WindowTest, AReloadShowsTheEmbeddedDocumentAgain) {
    LoopbackServer default_port({}, 80);
    const json r = run("reload").report;
    EXPECT_EQ(r["before"], "http://localhost/index.html?scenario=reload") << r.dump(2);
    EXPECT_EQ(r["after"], r["before"]);
    if (default_port.listening()) {
        EXPECT_EQ(default_port.requests(), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace quorvel::shell::testing
