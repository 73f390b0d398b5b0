/*
 * Pins how an authentication block is written to CBOR and which byte sequences the reader takes or
 * refuses. The writer is checked against a hand-laid golden encoding, then the reader is fed
 * equivalent encodings, unknown keys and broken input. To bend a block, a test turns small_block
 * into an editable tree with block_map, reaches inside through manifest_of or first, encodes the
 * tree again and decodes the result. Error texts are compared word for word, so rewording a
 * message in the decoder breaks these tests.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.hpp"
#include "quorvel/cbor/decode.hpp"
#include "quorvel/format/authentication_cbor.hpp"

namespace quorvel::format {
namespace {

using namespace testing;
using cbor::Value;

const std::string kEndOfInput = R"(Io(Error { kind: UnexpectedEof, message: "failed to fill whole buffer" }))";

// The None stands for an error without a byte offset. The one semantic error that does carry an
// offset, the non-boolean executable, spells out its Some(...) text by hand.
std::string semantic(const std::string& message) { return "Semantic(None, \"" + message + "\")"; }
std::string malformed(const std::string& detail) {
    return "Container authentication block missing or malformed: " + detail;
}

// One-letter strings keep the golden bytes short, while the numbers cover the CBOR integer widths:
// 7 fits in the header byte, 24 needs one extra byte, 300 two, 65536 four and 5000000000 eight.
// wrapped_dek stays unset. file_count is 24 although one file is listed, and the round trip still
// succeeds, so decoding does not compare the counts with the lists.
AuthenticationBlock small_block() {
    AuthenticationBlock block;
    block.algorithm = "ed25519";
    block.signer_public_key_hex = "k";
    block.signature_hex = "s";
    auto& m = block.manifest;
    m.manifest_version = 1;
    m.game_id = "g";
    m.release_id = "r";
    m.build_id = "b";
    m.game_name = "G";
    m.platform = "p";
    m.architecture = "a";
    m.entry_point = "e";
    m.package_root_hash_hex = "h";
    m.file_count = 24;
    m.chunk_count = 1;
    m.total_original_size = 5000000000;
    m.total_stored_size = 0;
    m.created_at = "t";
    m.files = {{7, "f", "other", true, 300, 2, 0, 1, "c"}};
    m.chunks = {{0, 7, "i", "s", 65536, 2, 1, 0, "n"}};
    return block;
}

// The block as a CBOR map in declaration order, for tests to bend.
cbor::Map block_map(const AuthenticationBlock& b) {
    const auto& m = b.manifest;
    cbor::Array files, chunks;
    for (const auto& f : m.files)
        files.push_back(cbor::Map{{text("file_id"), std::uint64_t{f.file_id}},
                                  {text("path"), text(f.path)},
                                  {text("category"), text(f.category)},
                                  {text("executable"), f.executable},
                                  {text("original_size"), f.original_size},
                                  {text("compressed_size"), f.compressed_size},
                                  {text("first_chunk_index"), std::uint64_t{f.first_chunk_index}},
                                  {text("chunk_count"), std::uint64_t{f.chunk_count}},
                                  {text("content_hash_hex"), text(f.content_hash_hex)}});
    for (const auto& c : m.chunks)
        chunks.push_back(cbor::Map{{text("chunk_index"), std::uint64_t{c.chunk_index}},
                                   {text("file_id"), std::uint64_t{c.file_id}},
                                   {text("content_id"), text(c.content_id)},
                                   {text("stored_hash_hex"), text(c.stored_hash_hex)},
                                   {text("uncompressed_size"), std::uint64_t{c.uncompressed_size}},
                                   {text("stored_size"), std::uint64_t{c.stored_size}},
                                   {text("compression"), std::uint64_t{c.compression}},
                                   {text("encryption"), std::uint64_t{c.encryption}},
                                   {text("nonce_hex"), text(c.nonce_hex)}});
    // Holds the 14 entries that come before the optional one. The rest are appended below because
    // wrapped_dek, when present, has to land between created_at and files to match the writer's
    // order.
    cbor::Map manifest{
        {text("manifest_version"), std::uint64_t{m.manifest_version}},
        {text("game_id"), text(m.game_id)},
        {text("release_id"), text(m.release_id)},
        {text("build_id"), text(m.build_id)},
        {text("game_name"), text(m.game_name)},
        {text("platform"), text(m.platform)},
        {text("architecture"), text(m.architecture)},
        {text("entry_point"), text(m.entry_point)},
        {text("package_root_hash_hex"), text(m.package_root_hash_hex)},
        {text("file_count"), std::uint64_t{m.file_count}},
        {text("chunk_count"), std::uint64_t{m.chunk_count}},
        {text("total_original_size"), m.total_original_size},
        {text("total_stored_size"), m.total_stored_size},
        {text("created_at"), text(m.created_at)},
    };
    // An unset wrapped_dek adds no key at all, rather than a null value, which gives the 16-entry
    // manifest that the writer also produces.
    if (m.wrapped_dek)
        manifest.push_back(
            {text("wrapped_dek"), cbor::Map{{text("key_version"), text(m.wrapped_dek->key_version)},
                                            {text("nonce_hex"), text(m.wrapped_dek->nonce_hex)},
                                            {text("ciphertext_hex"), text(m.wrapped_dek->ciphertext_hex)}}});
    manifest.push_back({text("files"), files});
    manifest.push_back({text("chunks"), chunks});
    return cbor::Map{{text("algorithm"), text(b.algorithm)},
                     {text("signer_public_key_hex"), text(b.signer_public_key_hex)},
                     {text("signature_hex"), text(b.signature_hex)},
                     {text("manifest"), manifest}};
}

// Returns a reference into the given block, so edits show up when that block is encoded. The
// manifest entry must still be there and hold a map, since the pointer from get is dereferenced
// unchecked.
cbor::Map& manifest_of(cbor::Map& block) { return *at(block, "manifest").get<cbor::Map>(); }
// Reaches the first entry of "files" or "chunks" for editing in place. The list must be a
// non-empty array of maps, which holds for a tree freshly built from small_block.
cbor::Map& first(cbor::Map& manifest, std::string_view list) {
    return *(*at(manifest, list).get<cbor::Array>())[0].get<cbor::Map>();
}

// Folds success and failure into one string, so a case that wrongly decodes shows up as "ok"
// against the expected message.
std::string decoding(const base::Bytes& bytes) {
    auto block = decode_authentication_block(bytes);
    return block ? "ok" : block.error().message();
}
std::string decoding(const cbor::Map& map) { return decoding(cbor::encode(map)); }

TEST(AuthenticationCbor, WriterBytesArePinned) {
    // Plain strings are hex and those starting with an apostrophe are literal text. A text header
    // is 60 plus the length, so "algorithm" with 9 letters gets 69; A4 opens a map of 4 entries
    // and B0 one of 16. Renaming or reordering a field changes these bytes, and with them the
    // stored format.
    auto golden = bytes_of({
        "A4",
        "69",
        "'algorithm",
        "67",
        "'ed25519",
        "75",
        "'signer_public_key_hex",
        "61",
        "'k",
        "6D",
        "'signature_hex",
        "61",
        "'s",
        "68",
        "'manifest",
        "B0",
        "70",
        "'manifest_version",
        "01",
        "67",
        "'game_id",
        "61",
        "'g",
        "6A",
        "'release_id",
        "61",
        "'r",
        "68",
        "'build_id",
        "61",
        "'b",
        "69",
        "'game_name",
        "61",
        "'G",
        "68",
        "'platform",
        "61",
        "'p",
        "6C",
        "'architecture",
        "61",
        "'a",
        "6B",
        "'entry_point",
        "61",
        "'e",
        "75",
        "'package_root_hash_hex",
        "61",
        "'h",
        "6A",
        "'file_count",
        "1818",
        "6B",
        "'chunk_count",
        "01",
        "73",
        "'total_original_size",
        "1B 000000012A05F200",
        "71",
        "'total_stored_size",
        "00",
        "6A",
        "'created_at",
        "61",
        "'t",
        "65",
        "'files",
        "81",
        "A9",
        "67",
        "'file_id",
        "07",
        "64",
        "'path",
        "61",
        "'f",
        "68",
        "'category",
        "65",
        "'other",
        "6A",
        "'executable",
        "F5",
        "6D",
        "'original_size",
        "19 012C",
        "6F",
        "'compressed_size",
        "02",
        "71",
        "'first_chunk_index",
        "00",
        "6B",
        "'chunk_count",
        "01",
        "70",
        "'content_hash_hex",
        "61",
        "'c",
        "66",
        "'chunks",
        "81",
        "A9",
        "6B",
        "'chunk_index",
        "00",
        "67",
        "'file_id",
        "07",
        "6A",
        "'content_id",
        "61",
        "'i",
        "6F",
        "'stored_hash_hex",
        "61",
        "'s",
        "71",
        "'uncompressed_size",
        "1A 00010000",
        "6B",
        "'stored_size",
        "02",
        "6B",
        "'compression",
        "01",
        "6A",
        "'encryption",
        "00",
        "69",
        "'nonce_hex",
        "61",
        "'n",
    });
    auto block = small_block();
    auto encoded = encode_authentication_block(block);
    ASSERT_TRUE(encoded.has_value());
    // Comparing hex strings instead of byte vectors makes a mismatch readable in the test output.
    EXPECT_EQ(base::to_hex(*encoded), base::to_hex(golden));
    EXPECT_EQ(decode_authentication_block(golden), block);

    // wrapped_dek makes 17 entries and stands between created_at and files.
    block.manifest.wrapped_dek = WrappedDek{"v", "n", "c"};
    auto with_dek = *encode_authentication_block(block);
    // The pattern runs from created_at through to the files key, so a match proves both the
    // content of wrapped_dek and its place between those neighbours.
    auto dek =
        bytes_of({"6A", "'created_at", "61", "'t", "6B", "'wrapped_dek",    "A3", "6B", "'key_version", "61",    "'v",
                  "69", "'nonce_hex",  "61", "'n", "6E", "'ciphertext_hex", "61", "'c", "65",           "'files"});
    EXPECT_NE(std::ranges::search(with_dek, dek).begin(), with_dek.end());
    // B1 is the header of a 17-entry map: the optional entry has to be counted before the
    // manifest's first key is written.
    EXPECT_NE(std::ranges::search(with_dek, bytes_of({"68", "'manifest", "B1"})).begin(), with_dek.end());
    EXPECT_EQ(decode_authentication_block(with_dek), block);
    EXPECT_EQ(encode_authentication_block(*decode_authentication_block(with_dek)), with_dek);

    // Lists: empty ones are 80, longer ones take a longer header.
    block.manifest.files.clear();
    block.manifest.chunks.assign(30, block.manifest.chunks[0]);
    auto lists = *encode_authentication_block(block);
    // A CBOR header byte can hold a count up to 23. The 30 chunks therefore need 98 followed by
    // the count 1E, while the empty file list is the single byte 80.
    EXPECT_NE(std::ranges::search(lists, bytes_of({"65", "'files", "80", "66", "'chunks", "98 1E"})).begin(),
              lists.end());
    EXPECT_EQ(decode_authentication_block(lists), block);
}

TEST(AuthenticationCbor, ReadingAcceptsEveryWellFormedForm) {
    auto block = small_block();
    block.manifest.wrapped_dek = WrappedDek{"v", "n", "c"};
    cbor::Value map = block_map(block);
    // Five departures from the writer's own form are tried one at a time and then all together, so
    // a clash between two of them is caught as well.
    const Loose styles[] = {
        {.reverse = true},
        {.indefinite = true},
        {.long_integers = true},
        {.tags = true},
        {.byte_keys = true},
        {.reverse = true, .indefinite = true, .long_integers = true, .tags = true, .byte_keys = true},
    };
    for (const auto& style : styles) {
        auto bytes = loose(map, style);
        // The reader stops once the top-level map is complete, so this spare byte must not cause
        // an error.
        bytes.push_back(0x00);  // after the item: never read
        auto decoded = decode_authentication_block(bytes);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
        EXPECT_EQ(*decoded, block);
    }

    auto absent = small_block();
    // Both null and undefined count as an absent wrapped_dek, so the result equals a block in
    // which it was not set. The key is also appended after chunks, out of the writer's order.
    for (Value nothing : {Value(cbor::Null{}), Value(cbor::Undefined{})}) {
        auto with_null = block_map(absent);
        manifest_of(with_null).push_back({text("wrapped_dek"), nothing});
        EXPECT_EQ(decode_authentication_block(cbor::encode(with_null)), absent);
    }

    // Unknown keys are skipped whatever they hold: nested maps with integer keys, floats, tags.
    // "unknown" appears twice on purpose, because only repeats of known fields are refused. The
    // 4096-byte key is the longest accepted; 4097 bytes fail in the next test.
    auto extras = block_map(absent);
    extras.push_back({text("unknown"), cbor::Map{{std::uint64_t{1}, cbor::Array{2.5, cbor::Tagged{9, base::Bytes{}}}},
                                                 {text("deep"), cbor::Map{{text("x"), Value{}}}}}});
    extras.push_back({text("unknown"), cbor::Undefined{}});
    extras.push_back({text(std::string(4096, 'k')), true});
    // A byte string is read as a list of its bytes, so an empty one gives an empty file list. A
    // non-empty one fails at its first byte, as the next test shows.
    at(manifest_of(extras), "files") = base::Bytes{};
    // Tag 2 marks a big unsigned integer stored as bytes, most significant first. Eight FF bytes
    // are exactly the largest 64-bit value and still fit.
    at(manifest_of(extras), "total_stored_size") = cbor::Tagged{2, base::Bytes(8, 0xFF)};
    auto decoded = decode_authentication_block(cbor::encode(extras));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_TRUE(decoded->manifest.files.empty());
    EXPECT_EQ(decoded->manifest.total_stored_size, UINT64_MAX);
}

TEST(AuthenticationCbor, FailuresCarryTheReaderDetail) {
    auto block = small_block();
    auto golden = *encode_authentication_block(block);
    // Builds a fresh tree for each case, so one change cannot leak into the next, then encodes and
    // decodes it.
    auto changed = [&](auto change) {
        auto map = block_map(block);
        change(map);
        return decoding(map);
    };

    EXPECT_EQ(decoding(base::Bytes{}), malformed(kEndOfInput));
    // Drops only the last letter of nonce_hex. Its header still promises one byte, so the reader
    // runs out of input inside the text.
    EXPECT_EQ(decoding(base::Bytes(golden.begin(), golden.end() - 1)), malformed(kEndOfInput));
    EXPECT_EQ(changed([](auto& b) { remove_key(b, "signature_hex"); }),
              malformed(semantic("missing field `signature_hex`")));
    // With two fields gone, the one declared first is reported, regardless of the order in which
    // they were removed.
    EXPECT_EQ(changed([](auto& b) {
                  remove_key(b, "manifest");
                  remove_key(b, "algorithm");
              }),
              malformed(semantic("missing field `algorithm`")));
    // The repeat is refused even though both values are equal.
    EXPECT_EQ(changed([](auto& b) {
                  b.push_back({text("algorithm"), text("ed25519")});
              }),
              malformed(semantic("duplicate field `algorithm`")));
    EXPECT_EQ(changed([](auto& b) { remove_key(first(manifest_of(b), "chunks"), "nonce_hex"); }),
              malformed(semantic("missing field `nonce_hex`")));
    EXPECT_EQ(decoding(cbor::encode(cbor::Array{text("ed25519")})),
              malformed(semantic("invalid type: sequence, expected map")));
    EXPECT_EQ(changed([](auto& b) { at(b, "manifest") = cbor::Array{}; }),
              malformed(semantic("invalid type: sequence, expected map")));
    EXPECT_EQ(changed([](auto& b) {
                  manifest_of(b).push_back({text("wrapped_dek"), std::uint64_t{0}});
              }),
              malformed(semantic("invalid type: integer `0`, expected map")));
    // A bare null means absent, but a tag in front of it defeats that shortcut: the value is then
    // read as a map and the null inside is refused.
    EXPECT_EQ(changed([](auto& b) {
                  manifest_of(b).push_back({text("wrapped_dek"), cbor::Tagged{1, cbor::Null{}}});
              }),
              malformed(semantic("invalid type: null, expected map")));
    // Here and in the next two cases the value is the first one too large for its field: 256 for 8
    // bits, 65536 for 16 and 4294967296 for 32.
    EXPECT_EQ(changed([](auto& b) { at(first(manifest_of(b), "chunks"), "compression") = std::uint64_t{256}; }),
              malformed(semantic("invalid value: integer `256`, expected u8")));
    EXPECT_EQ(changed([](auto& b) { at(manifest_of(b), "manifest_version") = std::uint64_t{65536}; }),
              malformed(semantic("invalid value: integer `65536`, expected u16")));
    EXPECT_EQ(changed([](auto& b) { at(manifest_of(b), "file_count") = std::uint64_t{4294967296}; }),
              malformed(semantic("invalid value: integer `4294967296`, expected u32")));
    EXPECT_EQ(changed([](auto& b) { at(first(manifest_of(b), "chunks"), "chunk_index") = cbor::Negative{0}; }),
              malformed(semantic("unexpected negative integer")));
    // A one followed by eight zero bytes is 2^64, one more than the largest total accepted in the
    // reading test.
    EXPECT_EQ(changed([](auto& b) {
                  at(manifest_of(b), "total_stored_size") = cbor::Tagged{2, base::Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0}};
              }),
              malformed(semantic("integer too large")));
    // Byte strings are accepted as keys but not as text values.
    EXPECT_EQ(changed([](auto& b) { at(b, "algorithm") = base::Bytes{'e'}; }),
              malformed(semantic("invalid type: bytes, expected string")));
    EXPECT_EQ(changed([](auto& b) { at(manifest_of(b), "files") = text("[]"); }),
              malformed(semantic("invalid type: string, expected array")));
    EXPECT_EQ(changed([](auto& b) { at(manifest_of(b), "files") = base::Bytes{7}; }),
              malformed(semantic("invalid type: integer `7`, expected struct ManifestFileEntry")));
    // Reading stops at the first element, so the message names 0 and not 1.
    EXPECT_EQ(changed([](auto& b) {
                  at(manifest_of(b), "chunks") = base::Bytes{0, 1};
              }),
              malformed(semantic("invalid type: integer `0`, expected struct ManifestChunkEntry")));
    // One byte over the longest accepted key. The text then counts as the wrong type, which is why
    // the message says string although a str was expected.
    EXPECT_EQ(changed([](auto& b) {
                  b.push_back({text(std::string(4097, 'k')), true});
              }),
              malformed(semantic("invalid type: string, expected str or bytes")));
    EXPECT_EQ(changed([](auto& b) {
                  b.push_back({std::uint64_t{1}, true});
              }),
              malformed(semantic("invalid type: integer `1`, expected str or bytes")));

    // An executable that is no boolean names its offset.
    auto map = block_map(block);
    at(first(manifest_of(map), "files"), "executable") = std::uint64_t{1};
    auto bytes = cbor::encode(map);
    auto key = bytes_of({"6A", "'executable"});
    // The search finds where the key's header starts; adding the key's 11 bytes gives the position
    // of the value itself, which is the offset the error reports.
    auto offset = std::ranges::search(bytes, key).begin() - bytes.begin() + static_cast<long>(key.size());
    EXPECT_EQ(decoding(bytes), malformed("Semantic(Some(" + std::to_string(offset) + "), \"expected bool\")"));

    // A text that is not UTF-8 is a syntax error at its header.
    auto bad_text = golden;
    auto algorithm = bytes_of({"67", "'ed25519"});
    // Points at the header byte 67, not the first letter. C3 opens a two-byte UTF-8 sequence and
    // 28 cannot continue it; the length stays 7, so nothing else is disturbed. With A4 and the ten
    // bytes of the key ahead of it, the reported offset is 11.
    auto at_text = std::ranges::search(bad_text, algorithm).begin();
    *(at_text + 1) = 0xC3;
    *(at_text + 2) = 0x28;
    EXPECT_EQ(decoding(bad_text), malformed("Syntax(" + std::to_string(at_text - bad_text.begin()) + ")"));

    // An unknown key's value must be well formed, known and not too deep.
    auto simple = golden;
    // Raises the map header from 4 to 5 entries so that the appended pair belongs to the block
    // instead of trailing after it. 6178 is the key "x", and f0 is simple value 16, which has no
    // assigned meaning.
    simple[0] = 0xA5;
    base::append(simple, hex("6178 f0"));
    EXPECT_EQ(decoding(simple), malformed(semantic("invalid type: simple, expected known simple value")));
    // Appends a key whose value is depth one-element arrays (81) around the integer 0. The limit
    // applies to skipped values too: 255 arrays inside the block's map pass and 256 fail.
    auto nested = [&](std::size_t depth) {
        auto deep = golden;
        deep[0] = 0xA5;
        base::append(deep, hex("6178"));
        deep.insert(deep.end(), depth, 0x81);
        deep.push_back(0x00);
        return decoding(deep);
    };
    EXPECT_EQ(nested(250), "ok");
    EXPECT_EQ(nested(255), "ok");
    EXPECT_EQ(nested(256), malformed("RecursionLimitExceeded"));
}

}  // namespace
}  // namespace quorvel::format
