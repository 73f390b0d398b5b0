// The window end to end under a display: the fixture page calls commands
// through the injected bridge, receives answers, errors and events, operates
// its window, loads its files, keeps its storage, and uses the folder chooser.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "quorvel/shell/desktop.hpp"
#include "temp_dir.hpp"
#include "window_test.hpp"

namespace quorvel::shell::testing {
namespace {

using nlohmann::json;

json rejected(const std::string& text) { return {{"rejected", text}, {"type", "string"}}; }

TEST_F(WindowTest, PageCallsCommandsWithJsonAndBytesAndGetsAnswersErrorsAndRefusals) {
    const json r = run("ipc").report;
    EXPECT_EQ(r["label"], "main");
    // The document is of the page's origin; its files and calls go to app://.
    EXPECT_EQ(r["location"], json::parse(R"({"protocol":"http:","host":"localhost","origin":"http://localhost"})"));
    EXPECT_EQ(r["json"]["value"], json::parse(R"({"text":"hé \u2028 </script>","n":7,"list":[true,null]})"));
    EXPECT_EQ(r["noArgs"]["value"], json::object());
    // Raw body and header in, raw bytes out (answered from another thread).
    EXPECT_EQ(r["bytes"]["bytes"], json::parse("[0,1,2,254,255,65,66,49,50]"));
    EXPECT_EQ(r["bufferBody"]["bytes"], json::parse("[8,7]"));
    EXPECT_EQ(r["failure"], rejected("the command failed: 'quoted' \xe2\x80\xa6"));
    EXPECT_EQ(r["unknown"], rejected("Command no_such_command not found"));
    EXPECT_EQ(r["notGranted"], rejected("Command plugin:window|set_title not allowed by ACL"));
    EXPECT_EQ(r["grantedNotImplemented"], rejected("Command plugin:app|version not found"));
    EXPECT_EQ(r["badListenArgs"],
              rejected("invalid args `handler` for command `plugin:event|listen`: missing required key"));
    EXPECT_EQ(r["otherWindow"], rejected("window 'elsewhere' not found"));
    // Every call settles once: a dropped reply with an error, a second answer not at all.
    EXPECT_EQ(r["dropped"], rejected("Command drop_reply gave no answer"));
    EXPECT_EQ(r["twice"]["value"], 1);
}

TEST_F(WindowTest, EventsFromAnotherThreadAndResizesReachListeners) {
    const json r = run("ipc").report;
    ASSERT_TRUE(r["event"].is_object()) << r["event"];
    EXPECT_EQ(r["event"]["event"], "test-event");
    EXPECT_TRUE(r["event"]["id"].is_number_unsigned());
    EXPECT_EQ(r["event"]["payload"], json::parse(R"({"n":1,"s":"\u2028"})"));
    EXPECT_EQ(r["unlistenAgain"]["value"], nullptr);
    ASSERT_TRUE(r["resize"].is_object()) << r["resize"];
    EXPECT_EQ(r["resize"]["event"], "quorvel://resize");
    EXPECT_EQ(r["resize"]["payload"], json::parse(R"({"height":720,"width":1100})"));
    EXPECT_EQ(r["resizeBelowMinimum"]["payload"], json::parse(R"({"height":680,"width":1024})"));
}

// Xvfb has no window manager, and without one nothing maximises a mapped
// window: a stand-in takes the requests, as a real one would.
TEST_F(WindowTest, PageAsksAndTogglesMaximised) {
    StubWindowManager manager;
    ASSERT_TRUE(manager.ready());
    const json r = run("maximize").report;

    EXPECT_EQ(r["before"], false) << r.dump(2);
    EXPECT_EQ(r["afterToggle"], true);
    EXPECT_EQ(r["afterSecondToggle"], false);
    EXPECT_EQ(r["afterMaximize"], true);
    EXPECT_EQ(r["afterUnmaximize"], false);
    EXPECT_EQ(r["afterInternalToggle"], true);
}

TEST_F(WindowTest, PageFilesAreServedWithTheirTypesAndUnknownPathsGetTheDocument) {
    const json r = run("assets").report;
    auto served = [&](const char* path, const char* type) {
        SCOPED_TRACE(path);
        EXPECT_EQ(r[path]["status"], 200);
        EXPECT_EQ(r[path]["type"], type);
    };
    served("/", "text/html");
    served("/library", "text/html");
    served("/assets/style.css", "text/css");
    served("/assets/app.js", "text/javascript");
    served("/noise.png", "image/png");
    served("/docs/read%20me.txt", "text/plain");
    EXPECT_EQ(r["/library"]["size"], r["/"]["size"]);
    EXPECT_EQ(r["/noise.png"]["size"], 3000);
}

TEST_F(WindowTest, FramesOfAnotherOriginReachNoCommand) {
    WindowRun result = run("frame");
    ASSERT_TRUE(result.report["frame"].is_array()) << result.report.dump(2);
    for (const json& outcome : result.report["frame"]) EXPECT_NE(outcome.get<std::string>().substr(0, 3), "200");
    EXPECT_EQ(std::count(result.commands.begin(), result.commands.end(), "echo"), 0);
}

TEST_F(WindowTest, LocalStorageOutlivesTheWindow) {
    EXPECT_EQ(run("storage").report["before"], nullptr);
    EXPECT_EQ(run("storage").report["before"], "stored");
}

// Drives the chooser the way a user would: the first is cancelled, in the
// second a folder is chosen.
TEST_F(WindowTest, FolderChooserAnswersTheChosenFolderOrNothing) {
    const std::filesystem::path chosen = data_.path() / "Exported Game";
    std::filesystem::create_directories(chosen);
    int answered = 0;
    std::string title;
    const json r = run("pick", [&] {
                       for (GList *l = gtk_window_list_toplevels(), *it = l; it != nullptr || (g_list_free(l), false);
                            it = it->next) {
                           if (!GTK_IS_FILE_CHOOSER_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data)))
                               continue;
                           GtkDialog* dialog = GTK_DIALOG(it->data);
                           title = gtk_window_get_title(GTK_WINDOW(dialog));
                           GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
                           if (answered == 0) {
                               gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
                               answered = 1;
                           } else if (answered == 1) {
                               // The chooser loads the folder in the background; answer once it shows it.
                               gtk_file_chooser_set_current_folder(chooser, chosen.c_str());
                               answered = 2;
                           } else if (char* name = gtk_file_chooser_get_filename(chooser)) {
                               if (name == chosen.string()) gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
                               g_free(name);
                           }
                           g_list_free(l);
                           return;
                       }
                   }).report;
    EXPECT_EQ(title, "Select Exported Ren'Py Game Folder");
    EXPECT_EQ(r["cancelled"]["value"], nullptr);
    EXPECT_EQ(r["chosen"]["value"], chosen.string());
}

// A window that the page opens (the sign-in service's popup) never shows the
// page's own document (nothing of its origin is loaded but by the shell, in
// the window "main"): it has no bridge, and none of its calls is admitted,
// even from the app:// origin itself.
TEST_F(WindowTest, WindowsOpenedByThePageHaveNoBridgeAndNoCommands) {
    WindowRun result = run("popup");
    const json& r = result.report;
    EXPECT_EQ(r["opened"], true) << r.dump(2);
    EXPECT_EQ(r["report"]["bridge"], "undefined");
    EXPECT_EQ(r["report"]["calls"], json::parse(R"(["400 Command echo not allowed by ACL",
                                                    "400 Command plugin:window|minimize not allowed by ACL"])"));
    EXPECT_EQ(r["closed"], true);
    EXPECT_EQ(std::count(result.commands.begin(), result.commands.end(), "echo"), 0);
}

// A window with a web view that exists but is not shown.
bool a_page_window_is_hidden() {
    bool hidden = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it != nullptr; it = it->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
        hidden =
            hidden || (child != nullptr && WEBKIT_IS_WEB_VIEW(child) && !gtk_widget_get_visible(GTK_WIDGET(it->data)));
    }
    g_list_free(windows);
    return hidden;
}

// Closing the window while the program must go on (a game plays) hides it;
// the loop runs on, and the window closes once the program may end.
TEST_F(WindowTest, AClosedWindowIsHiddenWhileTheProgramMustGoOn) {
    std::atomic<bool> playing = true;
    bool hidden_while_playing = false;
    auto on_tick = [&] {
        if (!a_page_window_is_hidden()) return;
        hidden_while_playing = hidden_while_playing || playing;
        playing = false;  // the game ends
    };
    WindowRun result = run_fixture_window({.scenario = "storage",
                                           .on_tick = on_tick,
                                           .keep_running = [&] { return playing.load(); },
                                           .on_test_call = {}});
    EXPECT_TRUE(hidden_while_playing) << "the window closed while the game played";
    EXPECT_FALSE(result.timed_out);
    EXPECT_FALSE(result.report.contains("scriptError")) << result.report.dump(2);
}

// The opener hands an address to the user's default handler for its scheme
// as one argument, whatever it holds; without a handler it fails with the
// system's text, and addresses of other kinds never reach the system.
TEST(UrlOpener, StartsTheDefaultHandlerWithTheAddressAsOneArgument) {
    quorvel::testing::TempDir home;
    FakeBrowser browser(home.path(), {"http"});
    ASSERT_TRUE(browser.usable()) << kFakeBrowserAlone;
    GtkDesktop desktop;
    std::size_t started = 0;
    for (const std::string address : {"http://", "http://example.org/a b?c=d e", "http://x/ ; touch /tmp/no $(id)"}) {
        SCOPED_TRACE(address);
        auto opened = desktop.open_url(address);
        ASSERT_TRUE(opened) << opened.error();
        auto starts = browser.starts(++started);
        ASSERT_EQ(starts.size(), started);
        EXPECT_EQ(starts.back(), std::vector<std::string>{address});
    }

    auto no_handler = desktop.open_url("https://example.org/");
    ASSERT_FALSE(no_handler);
    EXPECT_FALSE(no_handler.error().empty());
    EXPECT_EQ(desktop.open_url("file:///etc/passwd").error(), "only http:// and https:// addresses can be opened");
    EXPECT_EQ(browser.starts().size(), started);
}

}  // namespace
}  // namespace quorvel::shell::testing
