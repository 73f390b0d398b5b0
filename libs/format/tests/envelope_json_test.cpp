/*
 * Feeds compact and pretty JSON texts to the authentication-block reader and the worker-envelope
 * reader and checks values, error messages and exact error positions. An envelope needs just the
 * manifest, so a full block text also reads as an envelope, while the block reader insists on its
 * four fields. Error texts come from editing a valid member list, and expected columns are
 * computed from the resulting text's size or counted by hand. The last tests run the writer, first
 * back through both readers and then against a fixed text.
 */
#include <gtest/gtest.h>

#include "manifest_fixture.hpp"
#include "quorvel/format/envelope_json.hpp"

using namespace quorvel::format;
using fixture::Members;

namespace {

// Values are raw JSON text, so strings carry their own quotes and a test can swap in null or an
// object just as easily. The manifest stays last: the column checks count back from the end of the
// text and rely on that.
Members block_members() {
    return {{{"algorithm", "\"ed25519\""},
             {"signer_public_key_hex", "\"aa\""},
             {"signature_hex", "\"bb\""},
             {"manifest", fixture::manifest_members().object()}}};
}

AuthenticationBlock block(bool dek, std::uint32_t files, std::uint32_t chunks) {
    return AuthenticationBlock{"ed25519", "a1b2", "c3d4", fixture::manifest(dek, files, chunks)};
}

// The line is fixed at 1, so this helper suits only texts whose error lies before a line break.
// ASSERT_FALSE leaves just the helper when parsing succeeds, which keeps error() from being read
// on a good result; the calling test goes on.
void expect_error(const JsonResult<AuthenticationBlock>& result, const std::string& message, std::size_t column) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), message);
    EXPECT_EQ(result.error().line(), 1u);
    EXPECT_EQ(result.error().column(), column);
}

void expect_error(const JsonResult<WorkerEnvelope>& result, const std::string& message, std::size_t column) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), message);
    EXPECT_EQ(result.error().line(), 1u);
    EXPECT_EQ(result.error().column(), column);
}

}  // namespace

TEST(EnvelopeJson, BothReadersOnTheSameTexts) {
    const std::string full = block_members().object();
    auto as_block = parse_authentication_block_json(full);
    ASSERT_TRUE(as_block) << as_block.error().display();
    EXPECT_EQ(as_block->algorithm, "ed25519");
    EXPECT_EQ(as_block->signature_hex, "bb");
    // The three other keys are unknown to an envelope.
    auto as_envelope = parse_worker_envelope_json(full);
    ASSERT_TRUE(as_envelope) << as_envelope.error().display();
    EXPECT_EQ(as_envelope->manifest, as_block->manifest);

    const std::string unsigned_text = block_members().drop("signature_hex").object();
    // A missing field is noticed at the closing brace, the last character, so its 1-based column
    // equals the text's length. For "{}" that gives 2.
    expect_error(parse_authentication_block_json(unsigned_text), "missing field `signature_hex`", unsigned_text.size());
    EXPECT_TRUE(parse_worker_envelope_json(unsigned_text));

    expect_error(parse_authentication_block_json("{}"), "missing field `algorithm`", 2);
    expect_error(parse_worker_envelope_json("{}"), "missing field `manifest`", 2);
    // With two fields gone, the one declared first is named.
    expect_error(parse_authentication_block_json(block_members().drop("algorithm").drop("signature_hex").object()),
                 "missing field `algorithm`", block_members().drop("algorithm").drop("signature_hex").object().size());

    expect_error(parse_authentication_block_json("[]"),
                 "invalid length 0, expected struct AuthenticationBlock with 4 elements", 2);
    expect_error(parse_worker_envelope_json("[]"), "invalid length 0, expected struct WorkerEnvelope with 1 element",
                 2);
    // The column is that of the closing bracket: 1 for the opening one, 9 for "ed25519" with its
    // quotes, 1 for the comma, 4 for "aa" and 1 for the bracket make 16.
    expect_error(parse_authentication_block_json(R"(["ed25519","aa"])"),
                 "invalid length 2, expected struct AuthenticationBlock with 4 elements", 16);
    auto tuple = parse_authentication_block_json(block_members().array());
    ASSERT_TRUE(tuple) << tuple.error().display();
    EXPECT_EQ(*tuple, *as_block);
    auto envelope_tuple = parse_worker_envelope_json("[" + fixture::manifest_members().object() + "]");
    ASSERT_TRUE(envelope_tuple);
    EXPECT_EQ(envelope_tuple->manifest, as_block->manifest);
    // A surplus element counts as trailing characters rather than a wrong length. The text ends in
    // ",1]", so size() - 1 is the column of the 1, just after the comma.
    const std::string two = "[" + fixture::manifest_members().object() + ",1]";
    expect_error(parse_worker_envelope_json(two), "trailing characters", two.size() - 1);

    expect_error(parse_authentication_block_json("5"), "invalid type: integer `5`, expected struct AuthenticationBlock",
                 1);
    expect_error(parse_worker_envelope_json(" x"), "expected value", 2);
    // Column 0 means that no character had been read when the input ended.
    expect_error(parse_worker_envelope_json(""), "EOF while parsing a value", 0);
}

TEST(EnvelopeJson, MemberErrors) {
    const std::string null_manifest = block_members().set("manifest", "null").object();
    // A wrong type is reported at the value's last character. Here the text ends in "null}", so
    // that is one column before the end; in the short envelope text below, null fills columns 13
    // to 16.
    expect_error(parse_authentication_block_json(null_manifest), "invalid type: null, expected struct ReleaseManifest",
                 null_manifest.size() - 1);
    expect_error(parse_worker_envelope_json(R"({"manifest":null})"),
                 "invalid type: null, expected struct ReleaseManifest", 16);
    const std::string null_text = block_members().set("algorithm", "null").object();
    expect_error(parse_authentication_block_json(null_text), "invalid type: null, expected a string", 17);
    const std::string twice = R"({"algorithm":"x","algorithm":"y"})";
    // The repeat is caught as soon as the second key has been read, before its value: that key
    // runs from column 18 to its closing quote at 28.
    expect_error(parse_authentication_block_json(twice), "duplicate field `algorithm`", 28);

    // Errors inside the manifest pass through unchanged.
    const std::string no_files =
        block_members().set("manifest", fixture::manifest_members().drop("files").object()).object();
    // The column is that of the manifest's own closing brace, one before the block's, which shows
    // that the inner object reported the error.
    expect_error(parse_authentication_block_json(no_files), "missing field `files`", no_files.size() - 1);

    // Texts are not looked at here: any algorithm, any hex.
    auto odd = parse_authentication_block_json(
        block_members().set("algorithm", "\"rsa\"").set("signature_hex", "\"\"").object());
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->algorithm, "rsa");
}

TEST(EnvelopeJson, OnlyWhiteSpaceMayFollow) {
    const std::string text = block_members().object();
    EXPECT_TRUE(parse_authentication_block_json(text + " \r\n\t "));
    expect_error(parse_authentication_block_json(text + text), "trailing characters", text.size() + 1);
    const auto after_line = parse_worker_envelope_json(text + "\n}");
    ASSERT_FALSE(after_line);
    EXPECT_EQ(after_line.error().display(), "trailing characters at line 2 column 1");
}

TEST(EnvelopeJson, RoundTrips) {
    for (bool dek : {false, true}) {
        const AuthenticationBlock original = block(dek, 2, 3);
        auto read = parse_authentication_block_json(authentication_block_to_pretty_json(original));
        ASSERT_TRUE(read) << read.error().display();
        EXPECT_EQ(*read, original);
        auto envelope = parse_worker_envelope_json(authentication_block_to_pretty_json(original));
        ASSERT_TRUE(envelope);
        EXPECT_EQ(envelope->manifest, original.manifest);
    }
}

TEST(EnvelopeJson, PrettyBlockIsPinned) {
    AuthenticationBlock signed_block = block(false, 1, 0);
    signed_block.manifest.game_name = "Tab\there \\ \x01 \x7F ok";
    const std::string expected = R"({
  "algorithm": "ed25519",
  "signer_public_key_hex": "a1b2",
  "signature_hex": "c3d4",
  "manifest": {
    "manifest_version": 1,
    "game_id": "moonlit-garden",
    "release_id": "r-2024-05",
    "build_id": "build-77",
    "game_name": "Tab\there \\ \u0001 )"
                                 "\x7F"
                                 R"( ok",
    "platform": "linux",
    "architecture": "x86_64",
    "entry_point": "MoonlitGarden.sh",
    "package_root_hash_hex": "f00d",
    "file_count": 1,
    "chunk_count": 0,
    "total_original_size": 18446744073709551615,
    "total_stored_size": 0,
    "created_at": "2024-05-01T12:00:00+00:00",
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
    "chunks": []
  }
})";
    const std::string text = authentication_block_to_pretty_json(signed_block);
    EXPECT_EQ(text, expected);
    // An independent library must lay the text out identically at indent 2. ordered_json is needed
    // because the plain json type sorts keys and would lose the declaration order.
    EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(2), text);

    // The same bytes through a writer the caller owns.
    std::string out;
    auto writer = quorvel::json::Writer::pretty(out);
    serialize_authentication_block_json(signed_block, writer);
    EXPECT_EQ(out, expected);
}
