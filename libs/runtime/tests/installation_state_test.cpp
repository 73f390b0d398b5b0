/*
 * Pins down the JSON form of an installation's state and how it is read, written and listed. Part
 * of the tests works on text alone, with exact output and exact error messages; the rest uses a
 * temporary runtime root and looks at the files below Installations. The sample state feeds the
 * writing tests, and a hand-written object the parsing ones, so that a mistake shared by writer
 * and parser would still show.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "cut_short.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/json/writer.hpp"
#include "quorvel/runtime/installation_state.hpp"
#include "quorvel/runtime/layout.hpp"
#include "temp_dir.hpp"

using namespace quorvel::runtime;
using quorvel::base::as_bytes;
namespace fs = std::filesystem;

namespace {

// The numbers sit at the edges: 4294967296 is one more than 32 bits can hold, and 4294967295 is
// the largest value file_count may have. The name has quotes and two-byte UTF-8 letters to test
// escaping. The distribution id stays unset.
InstallationState sample(std::string game_id = "moon-garden") {
    InstallationState s;
    s.game_id = std::move(game_id);
    s.game_name = "Moon \"Garden\" \xC3\xA9t\xC3\xA9";
    s.active_release_id = "r2";
    s.previous_release_id = "r1";
    s.platform = "linux";
    s.entry_point = "MoonGarden.sh";
    s.package_root_hash_hex = std::string(64, 'a');
    s.installed_at = "2026-01-02T03:04:05+00:00";
    s.updated_at = "2026-01-02T03:04:05.120+00:00";
    s.total_original_size = 4294967296;
    s.file_count = 4294967295;
    return s;
}

// Left without its closing brace so that a test can add more fields, and without distribution_id,
// which makes that field's absence part of each case built on it.
const char* kObject = R"({"game_id":"g","game_name":"G","active_release_id":"r","previous_release_id":null,)"
                      R"("platform":"linux","entry_point":"G.sh","package_root_hash_hex":"00","installed_at":"t",)"
                      R"("updated_at":"u","total_original_size":4294967296,"file_count":3)";

// The tail brings its own leading comma when it adds a field. It goes inside the object; text
// meant to follow the object is appended to the result instead.
std::string object_with(const std::string& tail) { return std::string(kObject) + tail + "}"; }

}  // namespace

TEST(InstallationState, PrettyAndCompactFormsPutTheTwelveKeysInOrderWithNulls) {
    auto s = sample();
    // Both optional fields are now empty, and both must be written as null instead of being left
    // out.
    s.previous_release_id.reset();
    EXPECT_EQ(installation_state_to_pretty_json(s),
              "{\n"
              "  \"game_id\": \"moon-garden\",\n"
              "  \"game_name\": \"Moon \\\"Garden\\\" \xC3\xA9t\xC3\xA9\",\n"
              "  \"active_release_id\": \"r2\",\n"
              "  \"previous_release_id\": null,\n"
              "  \"platform\": \"linux\",\n"
              "  \"entry_point\": \"MoonGarden.sh\",\n"
              "  \"distribution_id\": null,\n"
              "  \"package_root_hash_hex\": \"" +
                  std::string(64, 'a') +
                  "\",\n"
                  "  \"installed_at\": \"2026-01-02T03:04:05+00:00\",\n"
                  "  \"updated_at\": \"2026-01-02T03:04:05.120+00:00\",\n"
                  "  \"total_original_size\": 4294967296,\n"
                  "  \"file_count\": 4294967295\n"
                  "}");
    // The same state through the compact writer: same keys, same order, no spaces. Letters outside
    // ASCII are written as they are, and only the quotes are escaped.
    std::string compact;
    auto writer = quorvel::json::Writer::compact(compact);
    installation_state_to_json(s, writer);
    EXPECT_EQ(compact, R"({"game_id":"moon-garden","game_name":"Moon \"Garden\" )"
                       "\xC3\xA9t\xC3\xA9"
                       R"(","active_release_id":"r2","previous_release_id":null,"platform":"linux",)"
                       R"("entry_point":"MoonGarden.sh","distribution_id":null,"package_root_hash_hex":")" +
                           std::string(64, 'a') +
                           R"(","installed_at":"2026-01-02T03:04:05+00:00",)"
                           R"("updated_at":"2026-01-02T03:04:05.120+00:00","total_original_size":4294967296,)"
                           R"("file_count":4294967295})");
}

TEST(InstallationState, ReadingRules) {
    // An absent or null distribution_id is accepted and unknown keys are skipped, but a known key
    // given twice is an error even if one value is null. A state may also be an array of its
    // twelve values in key order: eleven are too few, and a thirteenth counts as trailing
    // characters. The replacements swap exactly the 14 characters of the file count or the 18 of
    // the platform.
    struct Case {
        std::string text;
        bool ok;
        const char* error = "";
    } cases[] = {
        {object_with(""), true},
        {object_with(R"(,"distribution_id":null,"extra":{"any":[1,2,{"x":null}]})"), true},
        {object_with("") + "\n\r\n \t", true},
        {object_with(R"(,"game_id":"again")"), false, "duplicate field `game_id`"},
        {object_with(R"(,"distribution_id":"d","distribution_id":null)"), false, "duplicate field `distribution_id`"},
        {object_with("") + " {}", false, "trailing characters"},
        {object_with("") + "x", false, "trailing characters"},
        {R"({"game_id":"g"})", false, "missing field `game_name`"},
        {"42", false, "invalid type: integer `42`, expected struct InstallationState"},
        {R"(["g","G","r",null,"p","e",null,"h","i","u",1])", false,
         "invalid length 11, expected struct InstallationState with 12 elements"},
        {R"(["g","G","r",null,"p","e",null,"h","i","u",1,2,3])", false, "trailing characters"},
        {std::string(kObject).replace(std::string(kObject).find("\"file_count\":3"), 14, "\"file_count\":4294967296") +
             "}",
         false, "invalid value: integer `4294967296`, expected u32"},
        {std::string(kObject).replace(std::string(kObject).find("\"file_count\":3"), 14, "\"file_count\":-1") + "}",
         false, "invalid value: integer `-1`, expected u32"},
        {std::string(kObject).replace(std::string(kObject).find("\"file_count\":3"), 14, "\"file_count\":3.0") + "}",
         false, "invalid type: floating point `3.0`, expected u32"},
        {std::string(kObject).replace(std::string(kObject).find("\"platform\":\"linux\""), 18, "\"platform\":null") +
             "}",
         false, "invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        auto state = parse_installation_state(as_bytes(c.text));
        EXPECT_EQ(state.has_value(), c.ok) << c.text;
        if (!state) {
            // Only the beginning is compared. An accepted case has an empty text here, which
            // matches anything, so its failure is reported by the check above.
            EXPECT_TRUE(state.error().message().starts_with(c.error)) << state.error().display();
        }
    }

    // The array form has no names, so position decides: the fifth value is the platform, and the
    // eleventh may exceed 32 bits while the twelfth may not.
    auto array = parse_installation_state(as_bytes(R"(["g","G","r",null,"p","e",null,"h","i","u",4294967296,3])"));
    auto object = parse_installation_state(as_bytes(object_with("")));
    ASSERT_TRUE(array);
    ASSERT_TRUE(object);
    EXPECT_EQ(array->platform, "p");
    EXPECT_EQ(object->total_original_size, 4294967296u);
    EXPECT_FALSE(object->previous_release_id);
    EXPECT_FALSE(object->distribution_id);
}

TEST(InstallationState, WriteThenReadGivesTheSameStateUnderTheSafeFolder) {
    quorvel::testing::TempDir dir;
    // The first state has a previous release and no distribution, the second the reverse, so each
    // optional field is read back both set and null. The second write also replaces the first
    // one's file.
    for (auto s : {sample("Demo Game"), [] {
                       auto t = sample("Demo Game");
                       t.previous_release_id.reset();
                       t.distribution_id = "dist";
                       return t;
                   }()}) {
        ASSERT_TRUE(write_installation_state(dir.path(), s));
        EXPECT_TRUE(fs::exists(dir.path() / "Installations" / "Demo_Game" / "state.json"));
        // Nothing but the state: no temporary file stays behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "Installations" / "Demo_Game"), {}), 1);
        auto read = read_installation_state(dir.path(), "Demo Game");
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(*read, s);
    }
    auto text = quorvel::base::read_text_file(dir.path() / "Installations" / "Demo_Game" / "state.json");
    // The file ends with the closing brace, without a newline.
    EXPECT_EQ(text->back(), '}');
}

TEST(InstallationState, ReadFailuresNameTheirCause) {
    quorvel::testing::TempDir dir;
    auto missing = read_installation_state(dir.path(), "My Game");
    ASSERT_FALSE(missing);
    // The message uses the game id as the caller gave it, with its space, and not the folder name
    // made from it.
    EXPECT_EQ(missing.error().message(), "Game 'My Game' is not installed or has no active verified release");

    fs::create_directories(installation_dir(dir.path(), "broken"));
    // The text is 11 characters long and stops where a value should start, which gives column 11
    // in the message.
    ASSERT_TRUE(quorvel::base::write_file(installation_state_path(dir.path(), "broken"), as_bytes("{\"game_id\":")));
    auto broken = read_installation_state(dir.path(), "broken");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(), "JSON state error: EOF while parsing a value at line 1 column 11");

    // The folder is made at the path of state.json itself, so the read meets a directory where it
    // expects a file.
    fs::create_directories(installation_state_path(dir.path(), "folder"));
    auto unreadable = read_installation_state(dir.path(), "folder");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(), "I/O error: Is a directory (os error 21)");

    // Not read at all: a read would wait for a writer that never comes.
    fs::create_directories(installation_dir(dir.path(), "fifo"));
    ASSERT_EQ(::mkfifo(installation_state_path(dir.path(), "fifo").c_str(), 0644), 0);
    auto fifo = read_installation_state(dir.path(), "fifo");
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().message(), "I/O error: not a regular file");
}

TEST(InstallationState, AWriteCutShortKeepsTheOldState) {
    quorvel::testing::TempDir dir;
    auto s = sample("g");
    ASSERT_TRUE(write_installation_state(dir.path(), s));
    auto t = s;
    t.active_release_id = "r3";
    // A name of 4,096 characters makes the new state far larger than the limit set below.
    t.game_name = std::string(4096, 'n');

    // The file may not grow past 256 bytes: the new state's write fails part
    // way, as on a full disk.
    auto cut = quorvel::testing::run_with_file_size_limit(256, [&] {
        auto written = write_installation_state(dir.path(), t);
        return written || !written.error().is<runtime_error::Io>();
    });
    ASSERT_EQ(cut, std::optional<bool>(false));
    EXPECT_EQ(*read_installation_state(dir.path(), "g"), s);
    // One entry means that state.json is alone and the unfinished write left no file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(installation_dir(dir.path(), "g")), {}), 1);

    // The same state is written again without the limit, which shows that only the limit made it
    // fail.
    ASSERT_TRUE(write_installation_state(dir.path(), t));
    EXPECT_EQ(*read_installation_state(dir.path(), "g"), t);
}

TEST(InstallationState, ListingSkipsBrokenStatesFifosLinksAndFilesAndSortsByBytes) {
    quorvel::testing::TempDir dir;
    // No Installations folder exists yet. That is an empty list and not an error.
    EXPECT_TRUE(list_installations(dir.path())->empty());

    for (const char* id : {"b", "ab", "B", "a"}) ASSERT_TRUE(write_installation_state(dir.path(), sample(id)));
    // The same game id twice, in folders of other names: both listed.
    auto twin = sample("a");
    twin.game_name = "twin";
    fs::create_directories(dir.path() / "Installations" / "twin");
    ASSERT_TRUE(quorvel::base::write_file(dir.path() / "Installations" / "twin" / "state.json",
                                          as_bytes(installation_state_to_pretty_json(twin))));
    // Together with the folders made below, these are entries a listing must pass over without
    // failing: a state that does not parse, a folder without a state, and a plain file.
    fs::create_directories(dir.path() / "Installations" / "broken");
    ASSERT_TRUE(quorvel::base::write_file(dir.path() / "Installations" / "broken" / "state.json", as_bytes("{")));
    fs::create_directories(dir.path() / "Installations" / "empty");
    ASSERT_TRUE(quorvel::base::write_file(dir.path() / "Installations" / "file", as_bytes("x")));
    // The link leads to the folder of "b". Following it would list that game twice.
    fs::create_directory_symlink(dir.path() / "Installations" / "b", dir.path() / "Installations" / "link");
    fs::create_directories(dir.path() / "Installations" / "fifo");
    // Opening a FIFO for reading waits for a writer, so a listing that tried would hang here
    // instead of failing.
    ASSERT_EQ(::mkfifo((dir.path() / "Installations" / "fifo" / "state.json").c_str(), 0644), 0);

    auto list = list_installations(dir.path());
    ASSERT_TRUE(list) << list.error().message();
    std::vector<std::string> ids;
    for (const auto& s : *list) ids.push_back(s.game_id);
    // Sorting by bytes puts "B" (0x42) before "a" (0x61), and "a" before the longer "ab". Only ids
    // are compared, so the order of the two "a" entries is left open.
    EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "a", "ab", "b"}));
}
