/*
 * Checks how named arguments are read out of a command's JSON body, and the exact error text a
 * caller gets when one is absent or of the wrong type. Requests come from the harness helpers
 * json_request and bytes_request, go through CommandArguments, and are flattened to one string so
 * that a whole outcome compares in one EXPECT_EQ. Error texts are compared in full, so a change of
 * wording in the reader has to be made here as well.
 */
#include <gtest/gtest.h>

#include "launcher_harness.hpp"
#include "quorvel/launcher/arguments.hpp"

using namespace quorvel::launcher;
using quorvel::launcher::testing::bytes_request;
using quorvel::launcher::testing::json_request;

namespace {

// Folds both outcomes into one string: a value gets the prefix "value ", an error stands bare. The
// prefix keeps an argument that is present but empty ("value ") apart from an error.
std::string text_or_error(const IpcRequest& request, std::string_view key) {
    auto value = CommandArguments(request).text(key);
    return value ? "value " + *value : value.error();
}

TEST(Arguments, TextArgumentsAndTheirErrors) {
    const std::string command = "quorvel_list_game_saves";
    struct Case {
        std::string_view body;
        std::string expected;
    };
    // Three groups: accepted strings; objects whose key is absent or holds another type, where the
    // error names the key; and bodies that are no object or do not parse, where it names only the
    // command. Keys match by exact case, so "gameid" counts as missing.
    const Case cases[] = {
        {R"({"gameId":"g-1"})", "value g-1"},
        {R"({"gameId":"a\"b\u00e9","other":5,"GameId":1})", "value a\"b\xC3\xA9"},  // unescaped; other keys ignored
        {R"({"gameId":""})", "value "},
        {R"({})",
         "invalid args `gameId` for command `quorvel_list_game_saves`: command quorvel_list_game_saves "
         "missing required key gameId"},
        {R"({"gameid":"g"})",
         "invalid args `gameId` for command `quorvel_list_game_saves`: command "
         "quorvel_list_game_saves missing required key gameId"},
        {R"({"gameId":7})",
         "invalid args `gameId` for command `quorvel_list_game_saves`: invalid type: integer "
         "`7`, expected a string"},
        {R"({"gameId":-7})",
         "invalid args `gameId` for command `quorvel_list_game_saves`: invalid type: integer "
         "`-7`, expected a string"},
        {R"({"gameId":1.5})",
         "invalid args `gameId` for command `quorvel_list_game_saves`: invalid type: "
         "floating point `1.5`, expected a string"},
        {R"({"gameId":null})",
         "invalid args `gameId` for command `quorvel_list_game_saves`: invalid type: null, "
         "expected a string"},
        {R"({"gameId":true})",
         "invalid args `gameId` for command `quorvel_list_game_saves`: invalid type: boolean "
         "`true`, expected a string"},
        {R"({"gameId":{}})",
         "invalid args `gameId` for command `quorvel_list_game_saves`: invalid type: map, "
         "expected a string"},
        {R"({"gameId":["g"]})",
         "invalid args `gameId` for command `quorvel_list_game_saves`: invalid type: "
         "sequence, expected a string"},
        {R"(["g"])", "invalid args for command `quorvel_list_game_saves`: expected a JSON object of arguments"},
        {R"({"gameId":)", "invalid args for command `quorvel_list_game_saves`: expected a JSON object of arguments"},
        {"", "invalid args for command `quorvel_list_game_saves`: expected a JSON object of arguments"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_or_error(json_request(command, c.body), "gameId"), c.expected) << c.body;
}

TEST(Arguments, BytesPayloadHasNoNamedValues) {
    // The two bytes carry no keys, so the error blames the kind of payload instead of calling the
    // key missing from an object.
    auto request = bytes_request("quorvel_read_staged_chunk", {1, 2}, {});
    EXPECT_EQ(text_or_error(request, "storedHashHex"),
              "invalid args `storedHashHex` for command `quorvel_read_staged_chunk`: command quorvel_read_staged_chunk "
              "expected a value for key storedHashHex but the IPC call used a bytes payload");
    EXPECT_TRUE(has_raw_body(request));
    EXPECT_FALSE(has_raw_body(json_request("x")));
}

TEST(Arguments, OptionalTextIsAbsentWhenMissingOrNull) {
    // Two layers to unpack: the outer one holds an error or a result, the inner optional is empty
    // when the argument is absent. Unlike text(), null is no type error here.
    auto read = [](std::string_view body) {
        auto value = CommandArguments(json_request("quorvel_compile_renpy_dir", body)).optional_text("gameName");
        if (!value) return value.error();
        return value->has_value() ? "value " + **value : std::string("absent");
    };
    EXPECT_EQ(read(R"({})"), "absent");
    EXPECT_EQ(read(R"({"gameName":null})"), "absent");
    EXPECT_EQ(read(R"({"gameName":"Moon"})"), "value Moon");
    // A wrong type is still an error and does not pass as absent.
    EXPECT_EQ(read(R"({"gameName":3})"),
              "invalid args `gameName` for command `quorvel_compile_renpy_dir`: invalid "
              "type: integer `3`, expected a string");
}

}  // namespace
