/*
 * Drives the URL-opening and folder-picking commands through the launcher's call path, against a
 * desktop double that the test reads and sets. The double records opened URLs and dialog titles,
 * and its fields make it fail, throw or hand back a folder. Tests set those fields before a call,
 * then compare the answer's JSON or error text with what the double recorded.
 */
#include <gtest/gtest.h>

#include "launcher_harness.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::launcher;
using namespace quorvel::launcher::testing;

namespace {

// The value is spliced in raw, so the caller passes complete JSON, quotes included. That lets a
// test send escapes or a wrong type: "5" becomes {"url":5}.
std::string url_args(std::string_view url_json) { return fmt::format(R"({{"url":{}}})", url_json); }

TEST(OpenExternalUrl, OpensTrimmedWebAddressesOnly) {
    LauncherHarness harness;
    struct Case {
        std::string_view url_json;
        std::optional<std::string> opened;  // nothing: refused
    };
    const Case cases[] = {
        {R"("  https://quorvel.example/help?q=1 \n")", "https://quorvel.example/help?q=1"},
        {R"("\u00a0http://example.org\u3000")", "http://example.org"},
        {R"("http://")", "http://"},
        {R"("HTTPS://example.org")", std::nullopt},
        {R"("Http://example.org")", std::nullopt},
        {R"("ftp://example.org")", std::nullopt},
        {R"("mailto:a@b.c")", std::nullopt},
        {R"("file:///etc/passwd")", std::nullopt},
        {R"("x https://example.org")", std::nullopt},
        {R"("")", std::nullopt},
    };
    for (const auto& c : cases) {
        // One harness serves all the rows, so opened() keeps growing and each row is measured
        // against its own starting count.
        const auto before = harness.desktop().opened().size();
        IpcResponse answer = harness.call("quorvel_open_external_url", url_args(c.url_json));
        if (c.opened) {
            EXPECT_EQ(json_of(answer), "null") << c.url_json;
            // Must be fatal: back() on an empty list would be undefined.
            ASSERT_EQ(harness.desktop().opened().size(), before + 1);
            EXPECT_EQ(harness.desktop().opened().back(), *c.opened);
        } else {
            EXPECT_EQ(error_of(answer), "Only http:// and https:// URLs can be opened externally.") << c.url_json;
            EXPECT_EQ(harness.desktop().opened().size(), before);
        }
    }
}

TEST(OpenExternalUrl, BrowserThatCannotStart) {
    LauncherHarness harness;
    harness.desktop().open_failure = "No such file or directory (os error 2)";
    EXPECT_EQ(error_of(harness.call("quorvel_open_external_url", url_args(R"("https://example.org")"))),
              "Failed to open browser: No such file or directory (os error 2)");
    // open_failure is still set, yet the argument error is answered, so the arguments are read
    // before the browser is tried.
    EXPECT_EQ(error_of(harness.call("quorvel_open_external_url", url_args("5"))),
              "invalid args `url` for command `quorvel_open_external_url`: invalid type: integer `5`, expected a "
              "string");
}

TEST(OpenExternalUrl, BrokenDesktopIsAnsweredAndTheLauncherGoesOn) {
    LauncherHarness harness;
    harness.desktop().open_throws = "no display";
    EXPECT_EQ(error_of(harness.call("quorvel_open_external_url", url_args(R"("https://example.org")"))),
              "command quorvel_open_external_url failed internally with message \"no display\"");
    harness.desktop().open_throws.reset();
    EXPECT_EQ(json_of(harness.call("quorvel_open_external_url", url_args(R"("https://example.org")"))), "null");
    EXPECT_FALSE(harness.state().context().poisoned());  // it never held the lock
}

TEST(PickFolder, AnswersTheChosenFolderOrNull) {
    LauncherHarness harness;
    EXPECT_EQ(json_of(harness.call("quorvel_pick_folder")), "null");
    harness.desktop().folder_choice = fs::path("/home/ann/Games/Moon \"Garden\"");
    EXPECT_EQ(json_of(harness.call("quorvel_pick_folder")), R"("/home/ann/Games/Moon \"Garden\"")");
    // E9 opens a multi-byte sequence that never continues. JSON text must be UTF-8, so the answer
    // carries U+FFFD (EF BF BD) in its place.
    harness.desktop().folder_choice = fs::path("/home/ann/caf\xE9");  // not UTF-8
    EXPECT_EQ(json_of(harness.call("quorvel_pick_folder")), "\"/home/ann/caf\xEF\xBF\xBD\"");
    // No arguments are read: any body will do.
    EXPECT_EQ(json_of(harness.call(bytes_request("quorvel_pick_folder", {1, 2}, {}))), "\"/home/ann/caf\xEF\xBF\xBD\"");
    // Four calls, four dialogs: the one that answered null and the one with a byte body count too.
    EXPECT_EQ(harness.desktop().dialog_titles(), std::vector<std::string>(4, "Select Exported Ren'Py Game Folder"));
}

}  // namespace
