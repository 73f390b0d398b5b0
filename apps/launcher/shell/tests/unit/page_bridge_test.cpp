// The event hub's listeners and queue, and the scripts put into the page.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel/shell/page_bridge.hpp"

namespace quorvel::shell {
namespace {

// Both events are emitted while the hub is not ready, so emit returns no scripts and queues them.
// Names are matched against listeners only when page_ready drains the queue, which is why
// listeners added after the emit still receive the event.
TEST(EventHub, EventsWaitForThePageThenReachEachListenerOfTheirName) {
    EventHub hub;
    EXPECT_FALSE(hub.ready());
    EXPECT_TRUE(hub.emit("quorvel-game-running", R"({"game_id":"a"})").empty());
    EXPECT_TRUE(hub.emit("quorvel-saves-updated", R"({"game_id":"a","save_files":[]})").empty());
    EXPECT_EQ(hub.queued_count(), 2u);

    std::uint32_t first = hub.listen("quorvel-game-running", 1);
    std::uint32_t second = hub.listen("quorvel-game-running", 2);
    hub.listen("quorvel://resize", 3);
    EXPECT_NE(first, second);
    auto delivered = hub.page_ready();
    ASSERT_EQ(delivered.size(), 2u);  // two listeners of the first event, none of the second
    // The script carries the id that listen returned and hands over the payload as an escaped
    // string for JSON.parse, so the payload is never spliced in as code.
    EXPECT_EQ(delivered[0], "window.__QUORVEL_IPC__ && window.__QUORVEL_IPC__.dispatch(\"quorvel-game-running\", " +
                                std::to_string(first) + ", JSON.parse(\"{\\\"game_id\\\":\\\"a\\\"}\"));");
    EXPECT_EQ(hub.queued_count(), 0u);

    EXPECT_EQ(hub.emit("quorvel-game-running", "{}").size(), 2u);
    // Removal needs the name and the id to match. The second attempt finds nothing, and the wrong
    // name leaves the second listener in place, so the next emit yields one script.
    EXPECT_TRUE(hub.unlisten("quorvel-game-running", first));
    EXPECT_FALSE(hub.unlisten("quorvel-game-running", first));
    EXPECT_FALSE(hub.unlisten("other-name", second));
    EXPECT_EQ(hub.emit("quorvel-game-running", "{}").size(), 1u);
    EXPECT_TRUE(hub.emit("nobody-listens", "{}").empty());
}

TEST(EventHub, ANewDocumentDropsListenersAndHoldsEventsAgain) {
    EventHub hub;
    hub.listen("e", 1);
    hub.page_ready();
    // page_loading forgets the listeners and puts the hub back to holding events, so the following
    // emit waits for the listener that the new document registers.
    hub.page_loading();
    EXPECT_EQ(hub.listener_count(), 0u);
    EXPECT_TRUE(hub.emit("e", "1").empty());
    hub.listen("e", 1);
    EXPECT_EQ(hub.page_ready().size(), 1u);
}

TEST(EventHub, PayloadsThatAreNotJsonAreDroppedAndTheQueueIsBounded) {
    EventHub hub;
    // Empty text, a cut-off object, text after a complete value and invalid UTF-8 are all refused.
    // The hub is not ready, so an empty result alone could also mean queued; the queued_count
    // check below tells the two apart.
    for (const char* bad : {"", "{", "1); alert(1", "{\"a\":1}x", "\"\xff\""}) {
        EXPECT_TRUE(hub.emit("e", bad).empty());
    }
    EXPECT_TRUE(hub.emit("\xff", "{}").empty());
    EXPECT_EQ(hub.queued_count(), 0u);
    // Ten events more than fit are emitted with payloads 0, 1, 2 and so on. Payloads 0 to 9 are
    // pushed out, so the first delivered is 10.
    for (std::size_t i = 0; i < EventHub::kMaxQueued + 10; ++i) hub.emit("e", std::to_string(i));
    EXPECT_EQ(hub.queued_count(), EventHub::kMaxQueued);
    hub.listen("e", 1);
    auto delivered = hub.page_ready();
    ASSERT_EQ(delivered.size(), EventHub::kMaxQueued);
    EXPECT_NE(delivered.front().find("JSON.parse(\"10\")"), std::string::npos);  // the oldest ten were dropped
}

TEST(JsStringLiteral, EscapesEverythingThatCouldEndOrChangeTheLiteral) {
    EXPECT_EQ(js_string_literal("plain"), "\"plain\"");
    EXPECT_EQ(js_string_literal("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(js_string_literal("\n\r\t\x01\x7f"), R"("\n\r\t\u0001\u007f")");
    // Escaping the less-than sign keeps a closing script tag inside a string from ending the
    // surrounding script element.
    EXPECT_EQ(js_string_literal("</script>"), R"("\u003c/script>")");
    // U+2028 and U+2029 are escaped, while the ellipsis U+2026 shares their first two bytes and
    // must pass unchanged, so the third byte decides.
    EXPECT_EQ(js_string_literal("\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xa6"), "\"\\u2028\\u2029\xe2\x80\xa6\"");
}

TEST(BridgeScript, DefinesTheBridgeForItsWindow) {
    std::string script = bridge_script("main");
    EXPECT_NE(script.find("const windowLabel = \"main\";"), std::string::npos);
    EXPECT_NE(script.find("__QUORVEL_IPC__"), std::string::npos);
    EXPECT_NE(script.find("data-quorvel-drag-region"), std::string::npos);
    EXPECT_NE(bridge_script("we\"ird").find(R"(const windowLabel = "we\"ird";)"), std::string::npos);
}

TEST(PageDocument, PutsTheAssetBaseFirstInTheHead) {
    const std::string base = R"(<base href="app://localhost/">)";
    struct Case {
        std::string html, expected;
    };
    // The base goes right after the closing bracket of the head tag, whatever its case or
    // attributes, so that it precedes every element with a URL. An unfinished head tag counts as
    // no head.
    const std::vector<Case> cases = {
        {"<!doctype html><html><head><meta charset=\"utf-8\"><script src=\"/a.js\"></script></head></html>",
         "<!doctype html><html><head>" + base +
             "<meta charset=\"utf-8\"><script src=\"/a.js\"></script></head></html>"},
        {"<!DOCTYPE html>\n<HTML lang=en>\n<HEAD data-x=\"1\">\n<title>t</title>",
         "<!DOCTYPE html>\n<HTML lang=en>\n<HEAD data-x=\"1\">" + base + "\n<title>t</title>"},
        // <header> is not the head; without a head the base follows the doctype.
        {"<!doctype html><header>x</header>", "<!doctype html>" + base + "<header>x</header>"},
        {"<p>no head</p>", base + "<p>no head</p>"},
        {"", base},
        {"<head", base + "<head"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(page_document(c.html), c.expected);
    }
}

TEST(BridgeScript, DefinesNothingOutsideThePageOrigin) {
    std::string script = bridge_script("main");
    // With the guard present, equal offsets mean that no other condition comes before the origin
    // check.
    EXPECT_EQ(script.find(R"(if (location.origin !== "http://localhost" || window.__QUORVEL_IPC__) return;)"),
              script.find("if ("));
}

}  // namespace
}  // namespace quorvel::shell
