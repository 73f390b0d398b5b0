#include <gtest/gtest.h>

#include "quorvel/compiler/path_text.hpp"

namespace fs = std::filesystem;
using namespace quorvel::compiler;

TEST(ToForwardSlashPath, JoinsPlainComponentsWithSlashes) {
    struct Case {
        const char* path;
        const char* text;
    } cases[] = {
        {"", ""},
        {"Game.exe", "Game.exe"},
        {"game/images/bg.png", "game/images/bg.png"},
        {"Game.app/Contents/MacOS/Game", "Game.app/Contents/MacOS/Game"},
        {"game//images///bg.png", "game/images/bg.png"},
        {"game/./images/.", "game/images"},
        {"./game", "./game"},
        {".", "."},
        {"game/../renpy", "game/../renpy"},
        {"build/", "build"},
        {"/", "/"},
        // On this platform a backslash is part of a name; the path rules of
        // the container then refuse it.
        {"odd\\name.txt", "odd\\name.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_forward_slash_path(fs::path(c.path)), c.text) << c.path;
}

TEST(ToForwardSlashPath, ShowsBytesThatAreNotUtf8AsReplacementCharacters) {
    struct Case {
        std::string name;
        std::string text;
    } cases[] = {
        {"caf\xC3\xA9", "caf\xC3\xA9"},  // valid two-byte sequence kept
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},                           // a byte that begins nothing
        {"a\xE2\x82", "a\xEF\xBF\xBD"},  // a truncated sequence is one error
        {"\xE2\x82"
         "x",
         "\xEF\xBF\xBD"
         "x"},                                                     // ... and the byte that broke it starts afresh
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // an overlong '/'
        {"\xF0\x9F\x8E\xAE", "\xF0\x9F\x8E\xAE"},                  // a four-byte sequence kept
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_forward_slash_path(fs::path("game") / c.name), "game/" + c.text);
        EXPECT_EQ(path_display(fs::path(c.name)), c.text);
    }
}

TEST(LastPlainComponent, IgnoresTrailingSeparatorsAndDots) {
    struct Case {
        const char* path;
        std::optional<std::string> name;
    } cases[] = {
        {"build", "build"},  {"/tmp/x/build/", "build"}, {"build/.", "build"}, {"build/..", std::nullopt},
        {".", std::nullopt}, {"/", std::nullopt},        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(last_plain_component(fs::path(c.path)), c.name) << c.path;
}
