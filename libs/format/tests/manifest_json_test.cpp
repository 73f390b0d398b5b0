/*
 * Checks how a ReleaseManifest is read from JSON bytes and written back as pretty text. Error
 * tests go through expect_error, which compares message, line and column exactly; expect_cases
 * works the column out from a piece of the text, so its cases need not count bytes. The with_*
 * helpers put one changed part into an otherwise valid manifest, so that the error comes from that
 * part. Further tests cover what the reader lets through, the array form of records, the layout of
 * the output and the functions that read one piece from a shared reader.
 */
#include <gtest/gtest.h>

#include <string>

#include "manifest_fixture.hpp"
#include "quorvel/format/manifest_json.hpp"

using namespace quorvel;
using namespace quorvel::format;
using fixture::Members;

namespace {

JsonResult<ReleaseManifest> read_bytes(std::string_view text) {
    return release_manifest_from_json_bytes(base::as_bytes(text));
}

// Lines start at 1, while the column is the number of bytes taken since the last newline: 0 for
// empty input, 1 after the tab in "  \n\t".
struct Expected {
    std::string message;
    std::size_t line;
    std::size_t column;
};

void expect_error(std::string_view text, const Expected& expected) {
    // Manifest texts are long, so a failure shows only their first 200 bytes; substr accepts
    // shorter texts.
    SCOPED_TRACE(std::string(text.substr(0, 200)));
    auto result = read_bytes(text);
    // Leaves this function if the text was read after all, because there is then no error to look
    // at. The calling test goes on with its next check.
    ASSERT_FALSE(result) << "read without error";
    EXPECT_EQ(result.error().message(), expected.message);
    EXPECT_EQ(result.error().line(), expected.line);
    EXPECT_EQ(result.error().column(), expected.column);
    EXPECT_EQ(result.error().display(), expected.message + " at line " + std::to_string(expected.line) + " column " +
                                            std::to_string(expected.column));
}

// An error on one line, positioned just after `needle` (or just before it).
struct Case {
    std::string text;
    std::string message;
    // The first match in the text counts, so the needle has to hold enough to be found at the
    // wanted place and not earlier.
    std::string needle;
    // Set for arrays and objects of the wrong type, which are reported before their opening
    // bracket is taken.
    bool before = false;
};

void expect_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const std::size_t at = c.text.find(c.needle);
        // A needle that is not in the text is a mistake in the table, and it ends the run here
        // instead of giving a meaningless column.
        ASSERT_NE(at, std::string::npos) << c.needle;
        // The offset is 0-based, so offset plus length is the number of bytes up to the end of the
        // needle. For `"manifest_version":-1` the needle starts at 1 and is 21 bytes long, which
        // gives column 22.
        expect_error(c.text, {c.message, 1, c.before ? at : at + c.needle.size()});
    }
}

// Takes members and so yields the object form; with_chunks takes the text of the whole list, for
// array forms and lists of other lengths.
std::string with_chunk(const Members& chunk) {
    return fixture::manifest_members().set("chunks", "[" + chunk.object() + "]").object();
}
std::string with_chunks(const std::string& chunks) {
    return fixture::manifest_members().set("chunks", chunks).object();
}
// Takes text, so that a file can come in either form or with stray characters behind it.
std::string with_file(const std::string& file) {
    return fixture::manifest_members().set("files", "[" + file + "]").object();
}
// The value goes in as it is and may be broken JSON such as `nul`.
std::string with_dek(const std::string& dek) { return fixture::manifest_members().set("wrapped_dek", dek).object(); }

}  // namespace

TEST(ManifestJson, WholeDocumentErrors) {
    const std::string bom = "\xEF\xBB\xBF{}";
    expect_error("", {"EOF while parsing a value", 1, 0});
    // A byte order mark is not skipped: its first byte, at column 1, already fails as the start of
    // a value.
    expect_error(bom, {"expected value", 1, 1});
    expect_error("  \n\t", {"EOF while parsing a value", 2, 1});
    expect_error("null", {"invalid type: null, expected struct ReleaseManifest", 1, 4});
    expect_error("5", {"invalid type: integer `5`, expected struct ReleaseManifest", 1, 1});
    expect_error("\"m\"", {"invalid type: string \"m\", expected struct ReleaseManifest", 1, 3});
    // An empty object is refused by the name of its first missing field, an empty array by its
    // length, both after the closing bracket.
    expect_error("{}", {"missing field `manifest_version`", 1, 2});
    expect_error("[]", {"invalid length 0, expected struct ReleaseManifest with 17 elements", 1, 2});
    // Reported after the last digit: 20 bytes up to the colon and 5 digits make 25.
    expect_error(R"({"manifest_version":65536})", {"invalid value: integer `65536`, expected u16", 1, 25});
    // The repeated key is refused before its value is read: 22 bytes stand before it and the key
    // with its quotes has 18, so the column is 40.
    expect_error(R"({"manifest_version":1,"manifest_version":1})", {"duplicate field `manifest_version`", 1, 40});
    expect_error("{\"manifest_version\":1,\"manifest_version\" \n :1}", {"duplicate field `manifest_version`", 2, 1});
    expect_error("{\n  \"manifest_version\": tru\n}", {"expected ident", 3, 0});

    const std::string good = fixture::manifest_members().object();
    // Whitespace may follow the document; the next two checks show that nothing else may, and that
    // the column is that of the first byte too many.
    ASSERT_TRUE(read_bytes(good + " \n\r\t\n"));
    expect_error(good + " x", {"trailing characters", 1, good.size() + 2});
    expect_error(good + good, {"trailing characters", 1, good.size() + 1});
    // Without its last brace the text ends inside the outermost object.
    expect_error(good.substr(0, good.size() - 1), {"EOF while parsing an object", 1, good.size() - 1});
}

// Numbers are sorted by how they are written before the field's range is looked at. `1.0`, `1e3`
// and `-0` are floating point and thus of the wrong type, while -1 and 65536 are integers with a
// wrong value. An integer that fits no 64-bit type falls back to floating point:
// 18446744073709551616, one above the u64 limit, is reported as 1.8446744073709552e19.
TEST(ManifestJson, TopLevelValueErrors) {
    // Makes a new list for each case, because set and drop change the list they are called on.
    auto m = [] { return fixture::manifest_members(); };
    // Wrong scalars are reported after the value, wrong arrays and objects before it. Missing
    // fields show only at the closing brace, and of game_id and build_id the one declared first is
    // named. `Game_id` does not count as game_id, since keys are compared with their case. In
    // `[{},]` the empty entry fails before the trailing comma is reached.
    expect_cases({
        {m().set("manifest_version", "-1").object(), "invalid value: integer `-1`, expected u16",
         "\"manifest_version\":-1"},
        {m().set("manifest_version", "1.0").object(), "invalid type: floating point `1.0`, expected u16",
         "\"manifest_version\":1.0"},
        {m().set("manifest_version", "-0").object(), "invalid type: floating point `-0.0`, expected u16",
         "\"manifest_version\":-0"},
        {m().set("manifest_version", "1e3").object(), "invalid type: floating point `1000.0`, expected u16",
         "\"manifest_version\":1e3"},
        {m().set("manifest_version", "\"1\"").object(), "invalid type: string \"1\", expected u16",
         "\"manifest_version\":\"1\""},
        {m().set("total_original_size", "18446744073709551616").object(),
         "invalid type: floating point `1.8446744073709552e19`, expected u64", "18446744073709551616"},
        {m().set("total_stored_size", "-9223372036854775809").object(),
         "invalid type: floating point `-9.223372036854776e18`, expected u64", "-9223372036854775809"},
        {m().set("file_count", "01").object(), "invalid number", "\"file_count\":01"},
        {m().set("file_count", "4294967296").object(), "invalid value: integer `4294967296`, expected u32",
         "4294967296"},
        {m().set("chunk_count", "1e999").object(), "number out of range", "1e999"},
        {m().set("game_id", "5").object(), "invalid type: integer `5`, expected a string", "\"game_id\":5"},
        {m().set("game_id", "null").object(), "invalid type: null, expected a string", "\"game_id\":null"},
        {m().set("game_id", "[1]").object(), "invalid type: sequence, expected a string", "[1]", true},
        {m().set("game_id", "{}").object(), "invalid type: map, expected a string", "{},", true},
        {m().set("files", "null").object(), "invalid type: null, expected a sequence", "\"files\":null"},
        {m().set("files", "{}").object(), "invalid type: map, expected a sequence", "{},", true},
        {m().set("chunks", "[null]").object(), "invalid type: null, expected struct ManifestChunkEntry", "[null"},
        {m().set("chunks", "[\"x\"]").object(), "invalid type: string \"x\", expected struct ManifestChunkEntry",
         "[\"x\""},
        {m().set("chunks", "[{},]").object(), "missing field `chunk_index`", "[{}"},
        {m().set("chunks", "[true]").object(), "invalid type: boolean `true`, expected struct ManifestChunkEntry",
         "[true"},
        {m().drop("game_id").drop("build_id").object(), "missing field `game_id`", "}]}"},
        {m().drop("game_id").add("Game_id", "\"g\"").object(), "missing field `game_id`", "\"g\"}"},
        {m().drop("files").object(), "missing field `files`", "}]}"},
    });
}

TEST(ManifestJson, EntryValueErrors) {
    auto chunk = [] { return fixture::chunk_members(); };
    auto file = [] { return fixture::file_members(); };
    // Eight values in their right places, so that the length alone is wrong; the error stands
    // after the closing bracket.
    const std::string file8 = file().drop("content_hash_hex").array();
    // Two fields are missing, and the error names `path`, the earlier one.
    const std::string no_path = file().drop("path").drop("content_hash_hex").object();
    // The key differs from the known one only in its first letter, which makes it an unknown
    // member and leaves nonce_hex missing.
    const std::string lower_n = chunk().drop("nonce_hex").add("Nonce_hex", "\"n0\"").object();
    // Two good chunks stand before the bad one. The quoted size occurs only in the third, so the
    // column shows that the reader got past the others.
    const std::string third_bad = fixture::manifest_members()
                                      .set("chunks", "[" + chunk().object() + "," + chunk().object() + "," +
                                                         chunk().set("stored_size", "\"12\"").object() + "]")
                                      .object();
    // A tenth value in the array form is refused at its first byte, after the comma has been
    // taken. Cutting the first bracket off the array text makes the list itself begin with `3`,
    // which is then taken for an entry. A duplicate key is reported behind the second key, so the
    // needle spans the value before it to avoid matching the first.
    expect_cases({
        {with_chunk(chunk().set("compression", "256")), "invalid value: integer `256`, expected u8",
         "\"compression\":256"},
        {with_chunk(chunk().set("compression", "-1")), "invalid value: integer `-1`, expected u8",
         "\"compression\":-1"},
        {with_chunk(chunk().set("compression", "1.0")), "invalid type: floating point `1.0`, expected u8",
         "\"compression\":1.0"},
        {with_chunk(chunk().set("encryption", "256")), "invalid value: integer `256`, expected u8",
         "\"encryption\":256"},
        {with_chunk(chunk().set("chunk_index", "4294967296")), "invalid value: integer `4294967296`, expected u32",
         "4294967296"},
        {with_chunk(chunk().set("stored_size", "null")), "invalid type: null, expected u32", "\"stored_size\":null"},
        {with_file(file().set("original_size", "-1").object()), "invalid value: integer `-1`, expected u64",
         "\"original_size\":-1"},
        {with_file(file().set("executable", "1").object()), "invalid type: integer `1`, expected a boolean",
         "\"executable\":1"},
        {with_file(file().set("executable", "null").object()), "invalid type: null, expected a boolean",
         "\"executable\":null"},
        {with_file(file().set("executable", "\"true\"").object()), "invalid type: string \"true\", expected a boolean",
         "\"executable\":\"true\""},
        {with_file(file8), "invalid length 8, expected struct ManifestFileEntry with 9 elements", file8},
        {with_file("[]"), "invalid length 0, expected struct ManifestFileEntry with 9 elements", "[[]"},
        {with_file(file().add("extra", "5").array()), "trailing characters", "\"ab\",5"},
        {with_file(file().array() + ",]"), "trailing comma", ",]"},
        {with_file(file().array().substr(1)), "invalid type: integer `3`, expected struct ManifestFileEntry", "[3"},
        {with_chunks("[" + chunk().set("chunk_index", "\"c0\"").array() + "]"),
         "invalid type: string \"c0\", expected u32", "[[\"c0\""},
        {with_file(no_path), "missing field `path`", no_path},
        {with_chunk(chunk().add("nonce_hex", "\"n0\"")), "duplicate field `nonce_hex`", "\"n0\",\"nonce_hex\""},
        {with_chunks("[" + lower_n + "]"), "missing field `nonce_hex`", lower_n},
        {third_bad, "invalid type: string \"12\", expected u32", "\"stored_size\":\"12\""},
    });
}

TEST(ManifestJson, WrappedDekErrors) {
    auto dek = [] { return fixture::dek_members(); };
    // Holds key_version and nonce_hex; the array ends where the third value is due.
    const std::string two = dek().drop("ciphertext_hex").array();
    const std::string only_ciphertext = dek().drop("key_version").drop("nonce_hex").object();
    // The record may be null, but otherwise it is read as strictly as the others. `nul,` fails on
    // the comma and `nulL` on the capital letter, both taken as the fourth letter of null. A null
    // still counts as having seen the member, so a second wrapped_dek is a duplicate; the needle
    // begins with `}],` to find that second one, which is appended after the chunks.
    expect_cases({
        {with_dek(two), "invalid length 2, expected struct WrappedDek with 3 elements", two},
        {with_dek("[]"), "invalid length 0, expected struct WrappedDek with 3 elements", "\"wrapped_dek\":[]"},
        {with_dek(dek().add("x", "\"x\"").array()), "trailing characters", "\"0c\",\""},
        {with_dek(dek().add("key_version", "\"k\"").object()), "duplicate field `key_version`",
         "\"0c\",\"key_version\""},
        {with_dek(only_ciphertext), "missing field `key_version`", only_ciphertext},
        {with_dek(dek().set("nonce_hex", "null").object()), "invalid type: null, expected a string",
         "\"nonce_hex\":null"},
        {with_dek(dek().set("key_version", "7").object()), "invalid type: integer `7`, expected a string",
         "\"key_version\":7"},
        {with_dek("5"), "invalid type: integer `5`, expected struct WrappedDek", "\"wrapped_dek\":5"},
        {with_dek("\"k\""), "invalid type: string \"k\", expected struct WrappedDek", "\"wrapped_dek\":\"k\""},
        {with_dek("{}"), "missing field `key_version`", "\"wrapped_dek\":{}"},
        {with_dek("nul"), "expected ident", "\"wrapped_dek\":nul,"},
        {with_dek("nulL"), "expected ident", "\"wrapped_dek\":nulL"},
        {with_dek("true"), "invalid type: boolean `true`, expected struct WrappedDek", "\"wrapped_dek\":true"},
        {fixture::manifest_members().set("wrapped_dek", "null").add("wrapped_dek", "null").object(),
         "duplicate field `wrapped_dek`", "}],\"wrapped_dek\""},
    });
    // The input ends inside null, after 36 bytes up to the colon and 2 letters. The end of input
    // is reported as such and not as a wrong letter.
    expect_error(R"({"manifest_version":1,"wrapped_dek":nu)", {"EOF while parsing a value", 1, 38});
}

TEST(ManifestJson, LaxValuesAndUnknownMembersAreRead) {
    // Reading checks JSON types and number widths, not meaning: text that is not hex, an empty
    // nonce and the kinds 7 and 200 are kept as they stand. The unknown member appears twice and
    // holds a lone surrogate and the number 1e999. In a known field these would be errors, but a
    // skipped value is not evaluated.
    auto chunk = fixture::chunk_members()
                     .set("content_id", "\"zz\"")
                     .set("nonce_hex", "\"\"")
                     .set("compression", "7")
                     .set("encryption", "200")
                     .add("extra", "[[{\"a\":[1,{},-0.5e-3]}],null,\"\\ud800\",1e999]")
                     .add("extra", "\"again\"")
                     .add("Nonce_hex", "{}");
    auto file = fixture::file_members().set("category", "\"nope\"").set("path", "\"\"");
    // Members may come in another order, with an unknown one between them.
    auto dek = fixture::dek_members().drop("key_version").add("k", "{\"x\":[1]}").add("key_version", "\"v\"");
    // A file_count of 99 beside one file is accepted, as counts are not compared with the lists.
    // The 5000 nested arrays under an unknown key show that skipping a value copes with that
    // depth.
    auto text = fixture::manifest_members()
                    .set("file_count", "99")
                    .set("chunks", "[" + chunk.object() + "," + fixture::chunk_members().array() + "]")
                    .set("files", "[" + file.object() + "]")
                    .set("wrapped_dek", dek.object())
                    .add("game_ID", std::string(5000, '[') + std::string(5000, ']'))
                    .object();
    auto result = read_bytes(text);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->file_count, 99u);
    ASSERT_EQ(result->chunks.size(), 2u);
    EXPECT_EQ(result->chunks[0].content_id, "zz");
    EXPECT_EQ(result->chunks[0].nonce_hex, "");
    EXPECT_EQ(result->chunks[0].compression, 7);
    EXPECT_EQ(result->chunks[0].encryption, 200);
    // This chunk was given in array form next to one in object form, so position alone had to
    // assign its values.
    EXPECT_EQ(result->chunks[1], (ManifestChunkEntry{0, 3, "c0", "5e", 10, 12, 1, 1, "n0"}));
    EXPECT_EQ(result->files.at(0).category, "nope");
    EXPECT_EQ(result->wrapped_dek, (WrappedDek{"v", "0a", "0c"}));

    // Limits of each width.
    auto limits =
        fixture::manifest_members()
            .set("total_original_size", "18446744073709551615")
            .set("chunks",
                 "[" + fixture::chunk_members().set("chunk_index", "4294967295").set("compression", "255").object() +
                     "]")
            .set("manifest_version", "65535")
            .object();
    // These are the last values accepted: one more in these fields is refused by the error tests
    // above, 65536 for manifest_version and 256 for compression among them.
    auto read = read_bytes(limits);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(read->total_original_size, 18446744073709551615u);
    EXPECT_EQ(read->chunks[0].chunk_index, 4294967295u);
    EXPECT_EQ(read->chunks[0].compression, 255);
    EXPECT_EQ(read->manifest_version, 65535);
}

TEST(ManifestJson, Utf8IsCheckedInReadStringsOnly) {
    // The byte 0xFF occurs nowhere in valid UTF-8.
    const std::string bad = "\"G\xFF\"";
    auto in_name = fixture::manifest_members().set("game_name", bad).object();
    // The string is four bytes long with its quotes, and the error stands behind the closing one:
    // the bytes are checked once the whole string has been read.
    expect_error(in_name, {"invalid unicode code point", 1, in_name.find(bad) + bad.size()});
    // 0xC3 opens a two-byte character, but the closing quote follows. The key matches no field and
    // is refused all the same, because a record's key has to be read before it can be compared.
    auto in_key = fixture::manifest_members().add("k\xC3", "1").object();
    expect_error(in_key, {"invalid unicode code point", 1, in_key.find("k\xC3") + 3});
    // The same kind of bytes, in a string and in a key, pass inside the value of an unknown
    // member, which is skipped without being decoded.
    auto in_unknown = fixture::manifest_members().add("unknown", "[" + bad + ",{\"\xFE\":1}]").object();
    EXPECT_TRUE(read_bytes(in_unknown));
    // An escaped character is UTF-8 once resolved; a lone surrogate is refused.
    auto escaped = fixture::manifest_members().set("game_name", "\"\\u00e9\\ud83d\\ude00\"").object();
    ASSERT_TRUE(read_bytes(escaped));
    EXPECT_EQ(read_bytes(escaped)->game_name, "\xC3\xA9\xF0\x9F\x98\x80");
    auto lone = fixture::manifest_members().set("game_name", "\"\\udc00\"").object();
    // The search finds the backslash; the escape is six bytes long and is reported at its end.
    expect_error(lone, {"lone leading surrogate in hex escape", 1, lone.find("\\udc00") + 6});
}

TEST(ManifestJson, ArrayFormReadsLikeObjectForm) {
    auto members = fixture::manifest_members();
    auto object = read_bytes(members.object());
    ASSERT_TRUE(object) << object.error().display();

    // The same values without keys, in declaration order, which is the only thing that assigns
    // them here.
    auto array = read_bytes(members.array());
    ASSERT_TRUE(array) << array.error().display();
    EXPECT_EQ(*array, *object);

    // Entries may mix both forms within one list.
    auto mixed = members;
    mixed.set("files", "[" + fixture::file_members().array() + "," + fixture::file_members().object() + "]");
    auto read = read_bytes(mixed.array());
    ASSERT_TRUE(read);
    // Two equal entries in different forms must give equal records; file_count stays 1, which the
    // reader does not mind.
    EXPECT_EQ(read->files.at(0), read->files.at(1));

    // An array that ends early is refused with the number of values it had, after its closing
    // bracket.
    auto sixteen = members;
    sixteen.drop("chunks");
    expect_error(sixteen.array(),
                 {"invalid length 16, expected struct ReleaseManifest with 17 elements", 1, sixteen.array().size()});
    // wrapped_dek is the fifteenth value. It may be left out of an object, but an array that stops
    // before it is too short, so the length reported is 14.
    auto fourteen = sixteen;
    fourteen.drop("files").drop("wrapped_dek");
    expect_error(fourteen.array(),
                 {"invalid length 14, expected struct ReleaseManifest with 17 elements", 1, fourteen.array().size()});
    auto eighteen = members;
    eighteen.add("more", "0");
    // The added `0` is the last byte before the closing bracket, which puts it at column size - 1.
    expect_error(eighteen.array(), {"trailing characters", 1, eighteen.array().size() - 1});
    // null stands for the absent wrapped data key in the array form.
    auto null_dek = members;
    null_dek.set("wrapped_dek", "null");
    auto without = read_bytes(null_dek.array());
    ASSERT_TRUE(without);
    EXPECT_FALSE(without->wrapped_dek);
}

TEST(ManifestJson, AbsentAndNullWrappedDekReadAlike) {
    auto absent = read_bytes(fixture::manifest_members().drop("wrapped_dek").object());
    // The spaces show that whitespace around null does not keep it from being recognised.
    auto null = read_bytes(fixture::manifest_members().set("wrapped_dek", " null ").object());
    ASSERT_TRUE(absent && null);
    EXPECT_FALSE(absent->wrapped_dek);
    EXPECT_EQ(*absent, *null);
}

TEST(ManifestJson, EveryRecordRoundTrips) {
    for (bool dek : {false, true}) {
        // No entries, one of each, and lists of unequal length, so that mixing up the two lists or
        // their counts would show.
        for (auto [files, chunks] : {std::pair{0u, 0u}, {1u, 1u}, {3u, 7u}}) {
            const ReleaseManifest manifest = fixture::manifest(dek, files, chunks);
            const std::string text = manifest_to_pretty_json(manifest);
            auto read = read_bytes(text);
            ASSERT_TRUE(read) << read.error().display();
            EXPECT_EQ(*read, manifest);
            // The member is left out of the output when there is no key, instead of being written
            // as null.
            EXPECT_EQ(text.find("wrapped_dek") != std::string::npos, dek);
        }
    }
    // Unknown members are dropped and the rest put in declaration order.
    auto shuffled = fixture::manifest_members();
    // Puts chunks first and manifest_version last, so the reader cannot rely on the order of an
    // object's members.
    std::reverse(shuffled.members.begin(), shuffled.members.end());
    shuffled.add("zzz", "{\"a\":1}");
    auto read = read_bytes(shuffled.object());
    ASSERT_TRUE(read) << read.error().display();
    const std::string rewritten = manifest_to_pretty_json(*read);
    // What is written depends on the record alone, not on the text it was read from.
    EXPECT_EQ(rewritten, manifest_to_pretty_json(*read_bytes(fixture::manifest_members().object())));
    EXPECT_EQ(rewritten.find("zzz"), std::string::npos);
    EXPECT_LT(rewritten.find("manifest_version"), rewritten.find("game_id"));
}

TEST(ManifestJson, PrettyOutputIsPinned) {
    // Pins the exact text: two-space indent, declaration order, quotes escaped, letters outside
    // ASCII written as they are, and the largest 64-bit number with all its digits.
    const std::string expected = R"({
  "manifest_version": 1,
  "game_id": "moonlit-garden",
  "release_id": "r-2024-05",
  "build_id": "build-77",
  "game_name": "Moonlit \"Garden\" été",
  "platform": "linux",
  "architecture": "x86_64",
  "entry_point": "MoonlitGarden.sh",
  "package_root_hash_hex": "f00d",
  "file_count": 1,
  "chunk_count": 1,
  "total_original_size": 18446744073709551615,
  "total_stored_size": 0,
  "created_at": "2024-05-01T12:00:00+00:00",
  "wrapped_dek": {
    "key_version": "kek-local-v1",
    "nonce_hex": "0a0b",
    "ciphertext_hex": "0c0d"
  },
  "files": [
    {
      "file_id": 0,
      "path": "game/script_0.rpyc",
      "category": "rpyc_script",
      "executable": false,
      "original_size": 10,
      "compressed_size": 12,
      "first_chunk_index": 0,
      "chunk_count": 1,
      "content_hash_hex": "ab120"
    }
  ],
  "chunks": [
    {
      "chunk_index": 0,
      "file_id": 0,
      "content_id": "c00",
      "stored_hash_hex": "5e0",
      "uncompressed_size": 4194304,
      "stored_size": 1234,
      "compression": 1,
      "encryption": 1,
      "nonce_hex": "n00"
    }
  ]
})";
    EXPECT_EQ(manifest_to_pretty_json(fixture::manifest(true, 1, 1)), expected);

    const std::string empty = manifest_to_pretty_json(fixture::manifest(false, 0, 0));
    EXPECT_TRUE(empty.starts_with("{\n  \"manifest_version\": 1,\n"));
    // An absent key leaves no line between created_at and files, and empty lists stay on one line.
    EXPECT_NE(empty.find("\n  \"created_at\": \"2024-05-01T12:00:00+00:00\",\n  \"files\": [],\n  \"chunks\": []\n}"),
              std::string::npos);
    // The text ends at the brace, with no newline behind it.
    EXPECT_TRUE(empty.ends_with("\n}"));

    // The same layout as nlohmann's ordered two-space dump.
    for (const auto& text : {expected, empty}) EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(2), text);
}

TEST(ManifestJson, PieceReadersStopAfterTheirValue) {
    // The space in front and the rest behind stand for a larger text in which the entry is only
    // one value.
    const std::string text = " " + fixture::file_members().object() + " ,rest";
    json::Reader reader(text);
    auto entry = parse_manifest_file_entry_json(reader);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->path, "game/a.rpyc");
    // Space before the value is skipped, but the space after it is left, so the caller goes on
    // from the first byte behind the closing brace.
    EXPECT_EQ(reader.offset(), text.find(" ,rest"));

    const std::string list_text = "[" + fixture::chunk_members().object() + "] x";
    json::Reader chunks(list_text);
    auto list = parse_manifest_chunk_entries_json(chunks);
    ASSERT_TRUE(list);
    // The ` x` behind the list is no error here; refusing trailing characters belongs to reading a
    // whole document.
    EXPECT_EQ(list->size(), 1u);

    json::Reader none(" null");
    auto dek = parse_optional_wrapped_dek_json(none);
    ASSERT_TRUE(dek);
    // The result holds a value, and that value is an empty optional: null was read successfully.
    EXPECT_FALSE(*dek);
    json::Reader end("");
    // Empty input is an error, unlike null, so a missing value cannot pass for an absent key.
    EXPECT_EQ(parse_optional_wrapped_dek_json(end).error().message(), "EOF while parsing a value");
    json::Reader not_a_list("{}");
    EXPECT_EQ(parse_manifest_file_entries_json(not_a_list).error().message(), "invalid type: map, expected a sequence");

    // Fields are numbered from 1 in declaration order, and names must match in full and in case:
    // `Path` and `nonce_he` give no number.
    EXPECT_EQ(manifest_file_entry_field("file_id"), 1u);
    EXPECT_EQ(manifest_file_entry_field("content_hash_hex"), 9u);
    EXPECT_EQ(manifest_file_entry_field("Path"), std::nullopt);
    EXPECT_EQ(manifest_chunk_entry_field("nonce_hex"), 9u);
    EXPECT_EQ(manifest_chunk_entry_field("nonce_he"), std::nullopt);
}

TEST(ManifestJson, WrappedDekValueHasSortedKeys) {
    const auto value = wrapped_dek_to_json_value(WrappedDek{"kek-local-v1", "0a", "0c"});
    // The keys come out in alphabetical order, with ciphertext_hex first, whereas the pretty
    // manifest keeps the declaration order that begins with key_version.
    EXPECT_EQ(value.dump(), R"({"ciphertext_hex":"0c","key_version":"kek-local-v1","nonce_hex":"0a"})");
}
