/*
 * Pins the CBOR form of container metadata down to exact bytes and exact error texts. Most tests
 * start from one example record, change it either as a struct or as a raw CBOR map, and pass it
 * through validation, encoding or decoding. The raw map route matters because encoding refuses
 * invalid records, so only a hand-built map can show how decoding treats them. Small helpers
 * reduce each outcome to "ok" or a message, and expected messages are built from the same few
 * prefixes.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.hpp"
#include "quorvel/cbor/decode.hpp"
#include "quorvel/format/metadata.hpp"

namespace quorvel::format {
namespace {

using namespace testing;
using cbor::Value;

// What the reader reports when the input ends inside an item. It is compared as a whole,
// punctuation included, so a reworded reader error fails the tests that use it.
const std::string kEndOfInput = R"(Io(Error { kind: UnexpectedEof, message: "failed to fill whole buffer" }))";

// These builders nest: malformed(semantic("missing field `version`")) gives Malformed metadata
// CBOR: Semantic(None, "missing field `version`").
std::string semantic(const std::string& message) { return "Semantic(None, \"" + message + "\")"; }
std::string malformed(const std::string& detail) { return "Malformed metadata CBOR: " + detail; }
std::string personal(const std::string& detail) {
    return "Prohibited PII or personal field detected in public metadata: " + detail;
}

// The outcome of decoding: "ok" or the error message.
std::string decoding(const base::Bytes& bytes) {
    auto decoded = decode_metadata(bytes);
    return decoded ? "ok" : decoded.error().message();
}
// Encodes the tree directly instead of going through encode_metadata, so records that break the
// rules still reach the decoder.
std::string decoding(const cbor::Value& value) { return decoding(cbor::encode(value)); }

std::string validating(const ContainerMetadata& m) {
    auto valid = validate_metadata(m);
    return valid ? "ok" : valid.error().message();
}

// The keys of the top-level map, in stored order.
std::vector<std::string> stored_keys(const base::Bytes& bytes) {
    // Works only on bytes that decode to a map whose keys are all texts, because neither the
    // decoded value nor the pointers from get are tested before use.
    auto value = cbor::decode(bytes);
    std::vector<std::string> keys;
    for (const auto& entry : *value->get<cbor::Map>()) keys.push_back(*entry.key.get<std::string>());
    return keys;
}

TEST(Metadata, WorkedExampleEncodesToItsBytes) {
    // Parts with a leading quote stand for literal text and the others for hex bytes. AE opens a
    // map of 14 entries (A0 + 14), and 66 announces a text of 6 bytes. Keys run from short to long
    // and bytewise within one length, so engine precedes format, and both precede game_id. The
    // chunk size 4194304 is 0x00400000, written as 1A and four bytes.
    auto golden = bytes_of({
        "AE",
        "66",
        "'engine",
        "A2",
        "64",
        "'name",
        "65",
        "'renpy",
        "67",
        "'version",
        "61",
        "'8",
        "66",
        "'format",
        "63",
        "'qvl",
        "67",
        "'game_id",
        "61",
        "'g",
        "68",
        "'build_id",
        "61",
        "'b",
        "68",
        "'platform",
        "61",
        "'p",
        "69",
        "'game_name",
        "61",
        "'G",
        "6A",
        "'chunk_size",
        "1A 00 40 00 00",
        "6A",
        "'created_at",
        "61",
        "'t",
        "6A",
        "'encryption",
        "64",
        "'none",
        "6A",
        "'release_id",
        "61",
        "'r",
        "6B",
        "'compression",
        "64",
        "'zstd",
        "6B",
        "'entry_point",
        "61",
        "'e",
        "6C",
        "'architecture",
        "61",
        "'a",
        "6E",
        "'format_version",
        "63",
        "'1.0",
    });
    // Guards the hand-written table itself: a mistyped length or a dropped part is caught here,
    // before the encoder is blamed for it.
    ASSERT_EQ(golden.size(), 208u);

    auto encoded = encode_metadata(example_metadata());
    ASSERT_TRUE(encoded.has_value()) << encoded.error().message();
    // Comparing hex strings makes a failure readable as bytes.
    EXPECT_EQ(base::to_hex(*encoded), base::to_hex(golden));

    auto decoded = decode_metadata(golden);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(*decoded, example_metadata());
    // Decoding followed by encoding must give the same bytes back, so the canonical form survives
    // a round trip.
    EXPECT_EQ(encode_metadata(*decoded), golden);
}

TEST(Metadata, OptionalPartsTakeTheirCanonicalPlaces) {
    auto with_dek = example_metadata();
    with_dek.wrapped_dek = WrappedDek{"kek-local-v1", "00ff", "abcd"};
    auto with_extra = example_metadata();
    // Given out of order on purpose. The encoded order must be a, b, aa, ab, zz, because the
    // length byte comes first in each encoded key; plain alphabetical order would put aa before b.
    with_extra.extra = {{"zz", "3"}, {"ab", "2"}, {"a", "1"}, {"b", "4"}, {"aa", "5"}};
    auto with_both = with_dek;
    with_both.extra = with_extra.extra;
    with_both.engine.python_version = "3.9.10";

    auto dek_bytes = *encode_metadata(with_dek);
    // AF is a map head for 15 entries: the 14 required ones plus wrapped_dek.
    EXPECT_EQ(dek_bytes.front(), 0xAF);
    auto keys = stored_keys(dek_bytes);
    auto entry_point = std::ranges::find(keys, "entry_point");
    ASSERT_NE(entry_point, keys.end());
    // entry_point and wrapped_dek both have 11 letters, so e before w decides; architecture has 12
    // and therefore follows.
    EXPECT_EQ(*(entry_point + 1), "wrapped_dek");
    EXPECT_EQ(*(entry_point + 2), "architecture");
    auto tree = cbor::decode(dek_bytes);
    for (const auto& entry : *tree->get<cbor::Map>()) {
        if (entry.key != text("wrapped_dek")) continue;
        // The same rule holds inside the nested map: nonce_hex (9 bytes), key_version (11),
        // ciphertext_hex (14).
        EXPECT_EQ(cbor::encode(entry.value), bytes_of({"A3", "69", "'nonce_hex", "64", "'00ff", "6B", "'key_version",
                                                       "6C", "'kek-local-v1", "6E", "'ciphertext_hex", "64", "'abcd"}));
    }

    auto extra_bytes = *encode_metadata(with_extra);
    EXPECT_EQ(extra_bytes.front(), 0xAF);
    EXPECT_EQ(stored_keys(extra_bytes).front(), "extra");
    auto extra_map = bytes_of({"65",  "'extra", "A5", "61", "'a",  "61", "'1", "61", "'b",  "61", "'4", "62",
                               "'aa", "61",     "'5", "62", "'ab", "61", "'2", "62", "'zz", "61", "'3"});
    // With five letters, extra is the shortest top-level key, so it sits directly after the
    // one-byte map head, at offset 1.
    EXPECT_TRUE(std::equal(extra_map.begin(), extra_map.end(), extra_bytes.begin() + 1));

    auto both_bytes = *encode_metadata(with_both);
    // B0 stands for 16 entries. Both wrapped_dek and extra count, while python_version only turns
    // the inner engine map from A2 into A3.
    EXPECT_EQ(both_bytes.front(), 0xB0);
    auto engine = bytes_of({"66", "'engine", "A3", "64", "'name", "65", "'renpy", "67", "'version", "61", "'8", "6E",
                            "'python_version", "66", "'3.9.10"});
    // Searches for the engine entry instead of using a fixed offset, since extra now stands in
    // front of it.
    EXPECT_NE(std::search(both_bytes.begin(), both_bytes.end(), engine.begin(), engine.end()), both_bytes.end());
    EXPECT_EQ(decode_metadata(both_bytes), with_both);
}

TEST(Metadata, DecodingAcceptsAnyOrderAndEveryWellFormedEncoding) {
    auto record = example_metadata();
    record.wrapped_dek = WrappedDek{"v", "n", "c"};
    record.extra = {{"k", "v"}};
    record.engine.python_version = "3";
    // Each deviation is tried alone first and then all together, so that a failure in a single
    // style can be told from one that needs the combination.
    const Loose styles[] = {
        {},
        {.reverse = true},
        {.indefinite = true},
        {.long_integers = true},
        {.tags = true},
        {.byte_keys = true},
        {.reverse = true, .indefinite = true, .long_integers = true, .tags = true, .byte_keys = true},
    };
    for (const auto& style : styles) {
        // The keys of extra are texts, not field names: byte strings do not do there.
        auto expected = record;
        if (style.byte_keys) expected.extra.clear();
        auto bytes = loose(cbor::Value(metadata_map(expected)), style);
        // In CBOR, FF is the break code and cannot start an item, so a decoder that read on past
        // the record would fail here.
        bytes.push_back(0xFF);  // after the item: never read
        auto decoded = decode_metadata(bytes);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
        EXPECT_EQ(*decoded, expected);
    }

    // chunk_size as a bignum.
    auto bignum = metadata_map(record);
    // Tag 2 marks an unsigned big-endian bignum. The bytes 00 40 00 00 make 4194304, the chunk
    // size of the example, and the leading zero byte must not disturb the result.
    at(bignum, "chunk_size") = cbor::Tagged{2, base::Bytes{0x00, 0x40, 0x00, 0x00}};
    EXPECT_EQ(decode_metadata(cbor::encode(bignum)), record);
}

TEST(Metadata, ValidationRulesInTheirOrder) {
    struct Case {
        const char* name;
        void (*change)(ContainerMetadata&);
        std::string message;
    };
    // Cases that break two rules at once fix which one is reported: format before the ids, ids
    // before entry_point, extra keys before field values, and field values before extra values.
    // Swapping those checks in the validator changes the message and fails here.
    const Case cases[] = {
        {"format case", [](auto& m) { m.format = "QVL"; }, malformed("expected format='qvl', got 'QVL'")},
        {"format blank", [](auto& m) { m.format = "qvl "; }, malformed("expected format='qvl', got 'qvl '")},
        {"format before ids",
         [](auto& m) {
             m.format = "";
             m.game_id = "";
         },
         malformed("expected format='qvl', got ''")},
        {"blank game_id", [](auto& m) { m.game_id = " \t\n\u3000\u00a0\u2029"; },
         malformed("game_id and release_id must be non-empty")},
        {"empty release_id", [](auto& m) { m.release_id = ""; }, malformed("game_id and release_id must be non-empty")},
        {"blank entry_point", [](auto& m) { m.entry_point = "\u2000\u200a\u205f"; },
         malformed("entry_point must be non-empty")},
        {"ids before entry_point",
         [](auto& m) {
             m.release_id = " ";
             m.entry_point = "";
         },
         malformed("game_id and release_id must be non-empty")},
        {"chunk_size 0", [](auto& m) { m.chunk_size = 0; }, malformed("invalid chunk_size 0")},
        {"chunk_size above", [](auto& m) { m.chunk_size = 67108865; }, malformed("invalid chunk_size 67108865")},
        {"extra key",
         [](auto& m) {
             // Keys of extra are matched without regard to case and also when they merely contain
             // a prohibited word, as this key and emails do. The message repeats the key in its
             // original case.
             m.extra = {{"Contact_Email", "x"}};
         },
         personal("Contact_Email")},
        {"extra key plural",
         [](auto& m) {
             m.extra = {{"emails", "x"}};
         },
         personal("emails")},
        {"smallest extra key",
         [](auto& m) {
             // Both keys are prohibited, but FULL_NAME is named although it is listed second: an
             // uppercase F (0x46) sorts before a lowercase z (0x7A).
             m.extra = {{"z_user_id", "x"}, {"FULL_NAME", "x"}};
         },
         personal("FULL_NAME")},
        {"extra key before field",
         [](auto& m) {
             m.extra = {{"my_ip_address", "x"}};
             m.game_id = "a@b.c";
         },
         personal("my_ip_address")},
        {"email game_id", [](auto& m) { m.game_id = "a@b.c"; },
         personal("email-like value detected in metadata field: 'a@b.c'")},
        {"email game_name", [](auto& m) { m.game_name = "fan@example.org"; },
         personal("email-like value detected in metadata field: 'fan@example.org'")},
        {"fields in order",
         [](auto& m) {
             // build_id is set first here, yet the message names release_id, so the order comes
             // from the validator and not from the assignments.
             m.build_id = "b@x.y";
             m.release_id = "r@x.y";
         },
         personal("email-like value detected in metadata field: 'r@x.y'")},
        {"email extra value",
         [](auto& m) {
             // For a value in extra the message gives the key, whereas for a field it quotes the
             // offending value.
             m.extra = {{"contact", "me@site.io"}};
         },
         personal("email-like value in extra['contact']")},
        {"field before extra value",
         [](auto& m) {
             m.extra = {{"c", "me@site.io"}};
             m.build_id = "b@x.y";
         },
         personal("email-like value detected in metadata field: 'b@x.y'")},
    };
    for (const auto& c : cases) {
        auto m = example_metadata();
        c.change(m);
        EXPECT_EQ(validating(m), c.message) << c.name;
        // Both directions refuse alike.
        auto encoded = encode_metadata(m);
        ASSERT_FALSE(encoded.has_value()) << c.name;
        EXPECT_EQ(encoded.error().message(), c.message) << c.name;
        // The raw map skips the encoder's own refusal, so the decoder has to reach the same
        // message by itself.
        EXPECT_EQ(decoding(cbor::Value(metadata_map(m))), c.message) << c.name;
    }

    // The accepted side of the limits: chunk_size may be 1 up to and including 67108864 (64 * 1024
    // * 1024), one less than the refused 67108865 above.
    const std::pair<void (*)(ContainerMetadata&), const char*> accepted[] = {
        {[](auto& m) { m.chunk_size = 1; }, "chunk_size 1"},
        {[](auto& m) { m.chunk_size = 67108864; }, "chunk_size 64 MiB"},
        {[](auto& m) {
             m.game_name = "";
             // A blank build_id passes, unlike a blank game_id or release_id.
             m.build_id = " ";
         },
         "blank name and build"},
        {[](auto& m) { m.game_id = "  g\t"; }, "blanks around an id"},
        {[](auto& m) {
             m.extra = {{"mail", "x"}, {"", ""}};
         },
         "harmless extra keys"},
        {[](auto& m) {
             // Neither the version text nor an email-like platform is examined, so both pass.
             m.format_version = "9";
             m.platform = "a@b.c";
         },
         "untested fields"},
    };
    for (const auto& [change, name] : accepted) {
        auto m = example_metadata();
        change(m);
        EXPECT_EQ(validating(m), "ok") << name;
        auto encoded = encode_metadata(m);
        ASSERT_TRUE(encoded.has_value()) << name;
        EXPECT_EQ(decode_metadata(*encoded), m) << name;  // stored and read back unchanged
    }
}

// The value is split at its first at sign. The part before it must not be empty, the part after it
// must contain a dot, and neither may contain a space. The dot may stand alone or last, which is
// why x@. and x@y. count, while a@bc does not.
TEST(Metadata, EmailTest) {
    const std::pair<const char*, bool> cases[] = {
        {"a@b.c", true},       {"x@.", true},     {"x@y.", true},
        {"a@b@c.d", true},  // a later at sign belongs to the part after the first
        {"@b.c", false},       {"a@bc", false},   {"a b@c.d", false},
        {"a@c .d", false},     {"a\t@b.c", true},  // only U+0020 counts as a blank
        {"no at sign", false}, {"", false},
    };
    for (auto [value, expected] : cases) EXPECT_EQ(is_email_like(value), expected) << value;
}

// This scan compares whole text keys without regard to case, and descends from a map into values
// that are maps themselves. It is narrower than the check on extra keys, which also finds a
// prohibited word inside a longer key.
TEST(Metadata, DecodingScansEveryKeyForPersonalData) {
    auto base_map = metadata_map(example_metadata());

    auto top = base_map;
    remove_key(top, "build_id");  // the scan comes before the record is read
    top.push_back({text("EMAIL"), text("x")});
    EXPECT_EQ(decoding(cbor::Value(top)), personal("EMAIL"));

    auto nested = base_map;
    // The outer key is the integer 1. It cannot match a word itself, but the map under it is still
    // searched.
    nested.push_back({text("notes"), cbor::Map{{std::uint64_t{1}, cbor::Map{{text("User_Id"), Value{}}}}}});
    EXPECT_EQ(decoding(cbor::Value(nested)), personal("User_Id"));

    auto under_engine = base_map;
    at(under_engine, "engine").get<cbor::Map>()->push_back({text("account_id"), std::uint64_t{1}});
    EXPECT_EQ(decoding(cbor::Value(under_engine)), personal("account_id"));

    auto first_found = base_map;
    // The scan goes depth first in stored order: the email key nested under the first entry is
    // found before full_name at the end of the outer map.
    first_found.insert(first_found.begin(), {text("x"), cbor::Map{{text("email"), text("")}}});
    first_found.push_back({text("full_name"), text("")});
    EXPECT_EQ(decoding(cbor::Value(first_found)), personal("email"));

    // None of these keys is a field of the record, so the reader skips them too and the whole
    // decode succeeds.
    const std::pair<cbor::MapEntry, const char*> passing[] = {
        {{text("notes"), cbor::Array{cbor::Map{{text("email"), text("")}}}}, "inside an array"},
        {{text("notes"), cbor::Tagged{9, cbor::Map{{text("email"), text("")}}}}, "inside a tag"},
        {{text("my_email"), text("")}, "a key containing a word"},
        {{base::Bytes{'e', 'm', 'a', 'i', 'l'}, text("")}, "a byte-string key"},
    };
    for (const auto& [entry, name] : passing) {
        auto map = base_map;
        map.push_back(entry);
        EXPECT_EQ(decoding(cbor::Value(map)), "ok") << name;
    }

    // A tag before the record's own map hides it from the scan; the record is
    // still read and validated.
    auto hidden = base_map;
    hidden.push_back({text("EMAIL"), text("x")});
    EXPECT_EQ(decoding(cbor::Value(cbor::Tagged{55799, hidden})), "ok");
    at(hidden, "chunk_size") = std::uint64_t{0};
    EXPECT_EQ(decoding(cbor::Value(cbor::Tagged{55799, hidden})), malformed("invalid chunk_size 0"));

    // A malformed item is reported before any personal-data key in it.
    auto bytes = cbor::encode(cbor::Value(top));
    // BF opens a map of indefinite length, which must be closed by a break byte. None follows, so
    // the reader runs out of input. The EMAIL key is still in the map, but the syntax error wins.
    bytes.front() = 0xBF;  // the map no longer ends
    EXPECT_EQ(decoding(bytes), malformed(kEndOfInput));
}

TEST(Metadata, ScanOfValueTree) {
    cbor::Value value = cbor::Map{{text("a"), cbor::Map{{text("b"), text("")}, {text("Patreon_ID"), text("")}}},
                                  {text("subscriber_email"), text("")}};
    // Called on a bare tree, with no record around it. Patreon_ID is found one level down, under
    // a, and is reported with its case kept.
    auto scanned = scan_pii_keys(value);
    ASSERT_FALSE(scanned.has_value());
    EXPECT_EQ(scanned.error().message(), personal("Patreon_ID"));
    EXPECT_TRUE(scan_pii_keys(cbor::Array{value}).has_value());
    EXPECT_TRUE(scan_pii_keys(cbor::Tagged{1, value}).has_value());
}

TEST(Metadata, DecodingFailuresCarryTheReaderDetail) {
    auto record = example_metadata();
    auto golden = *encode_metadata(record);
    // Builds a fresh map for every call, so one edit cannot leak into the next expectation.
    auto changed = [&](auto change) {
        auto map = metadata_map(record);
        change(map);
        return decoding(cbor::Value(map));
    };
    // Wrapping a null in a tag makes it count as present: a bare null means an absent optional, a
    // tagged one is a type error.
    auto tag = [](cbor::Value v) { return cbor::Value(cbor::Tagged{6, std::move(v)}); };

    EXPECT_EQ(decoding(base::Bytes{}), malformed(kEndOfInput));
    // Losing only the last byte cuts the text of format_version short, which is enough to fail the
    // whole decode.
    EXPECT_EQ(decoding(base::Bytes(golden.begin(), golden.end() - 1)), malformed(kEndOfInput));
    EXPECT_EQ(changed([](auto& m) { remove_key(m, "build_id"); }), malformed(semantic("missing field `build_id`")));
    // With two fields missing, build_id is the one reported, although created_at is removed first.
    EXPECT_EQ(changed([](auto& m) {
                  remove_key(m, "created_at");
                  remove_key(m, "build_id");
              }),
              malformed(semantic("missing field `build_id`")));
    EXPECT_EQ(changed([](auto& m) { at(m, "engine").template get<cbor::Map>()->pop_back(); }),
              malformed(semantic("missing field `version`")));
    EXPECT_EQ(changed([](auto& m) {
                  m.push_back({text("game_id"), text("g")});
              }),
              malformed(semantic("duplicate field `game_id`")));
    // The two empty maps carry no pairs, yet the second is refused: a repeat is judged by the key
    // having been seen, not by its content.
    EXPECT_EQ(changed([](auto& m) {
                  m.push_back({text("extra"), cbor::Map{}});
                  m.push_back({text("extra"), cbor::Map{}});
              }),
              malformed(semantic("duplicate field `extra`")));
    // This is 2^32, one more than a u32 can hold, so the reader refuses it by type before the
    // chunk_size limit is applied.
    EXPECT_EQ(changed([](auto& m) { at(m, "chunk_size") = std::uint64_t{4294967296}; }),
              malformed(semantic("invalid value: integer `4294967296`, expected u32")));
    EXPECT_EQ(changed([](auto& m) { at(m, "chunk_size") = text("4"); }),
              malformed(semantic("invalid type: string, expected integer")));
    EXPECT_EQ(changed([](auto& m) { at(m, "game_id") = base::Bytes{'g'}; }),
              malformed(semantic("invalid type: bytes, expected string")));
    EXPECT_EQ(changed([&](auto& m) {
                  m.push_back({text("wrapped_dek"), tag(cbor::Null{})});
              }),
              malformed(semantic("invalid type: null, expected map")));
    EXPECT_EQ(changed([](auto& m) {
                  m.push_back({text("wrapped_dek"), std::uint64_t{0}});
              }),
              malformed(semantic("invalid type: integer `0`, expected map")));
    // An empty key_version satisfies the reader, which goes on to report nonce_hex as the first
    // missing field.
    EXPECT_EQ(changed([](auto& m) {
                  m.push_back({text("wrapped_dek"), cbor::Map{{text("key_version"), text("")}}});
              }),
              malformed(semantic("missing field `nonce_hex`")));
    EXPECT_EQ(changed([&](auto& m) {
                  at(m, "engine").template get<cbor::Map>()->push_back({text("python_version"), tag(cbor::Null{})});
              }),
              malformed(semantic("invalid type: null, expected string")));
    // Unlike wrapped_dek, extra cannot be null: it is either left out or a map.
    EXPECT_EQ(changed([](auto& m) {
                  m.push_back({text("extra"), cbor::Null{}});
              }),
              malformed(semantic("invalid type: null, expected map")));
    EXPECT_EQ(changed([](auto& m) {
                  m.push_back({text("extra"), cbor::Map{{text("k"), std::uint64_t{1}}}});
              }),
              malformed(semantic("invalid type: integer `1`, expected string")));
    EXPECT_EQ(decoding(cbor::Value(cbor::Array{text("qvl")})),
              malformed(semantic("invalid type: sequence, expected map")));
    // One byte beyond the longest text key the record reader takes; a key of 4096 bytes is
    // accepted in the next test.
    EXPECT_EQ(changed([](auto& m) {
                  m.push_back({text(std::string(4097, 'k')), text("")});
              }),
              malformed(semantic("invalid type: string, expected str or bytes")));

    // An unknown key's value must still be one well-formed item.
    auto simple = cbor::encode(cbor::Value(metadata_map(record)));
    // Raises the entry count from 14 to 15 to make room for the appended pair: 61 78 is the key x,
    // and f0 is simple value 16, which has no assigned meaning.
    simple.front() = 0xAF;
    base::append(simple, hex("6178 f0"));
    EXPECT_EQ(decoding(simple), malformed(semantic("invalid type: simple, expected known simple value")));
}

TEST(Metadata, AbsentOptionalsAndExtraForms) {
    auto record = example_metadata();
    // Null and undefined must both read as absent, for the optional map as well as for the
    // optional engine text.
    for (cbor::Value absent : {cbor::Value(cbor::Null{}), cbor::Value(cbor::Undefined{})}) {
        auto map = metadata_map(record);
        map.push_back({text("wrapped_dek"), absent});
        at(map, "engine").get<cbor::Map>()->push_back({text("python_version"), absent});
        EXPECT_EQ(decode_metadata(cbor::encode(map)), record);
    }

    auto map = metadata_map(record);
    // Keys in extra are data, so a repeat is no error and the later value wins. That leaves two
    // entries, k and the long key, which is not bound by the length limit on field names.
    map.push_back({text("extra"), cbor::Map{{text("k"), text("first")},
                                            {text("k"), text("later")},
                                            {text(std::string(4097, 'x')), text("long keys are fine here")}}});
    map.push_back({text(std::string(4096, 'u')), cbor::Map{{text("unknown"), cbor::Array{}}}});
    auto decoded = decode_metadata(cbor::encode(map));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    EXPECT_EQ(decoded->extra.at("k"), "later");
    EXPECT_EQ(decoded->extra.size(), 2u);

    // An empty extra map and a missing one give equal records.
    auto empty_extra = metadata_map(record);
    empty_extra.push_back({text("extra"), cbor::Map{}});
    EXPECT_EQ(decode_metadata(cbor::encode(empty_extra)), record);
}

// Keys are ordered by their encoded bytes: 10 is 0A, 300 is 19 01 2C, a is 61 61, t is 61 74, and
// bb is 62 62 62. Maps inside arrays are sorted as well, but the content of a tag keeps its order,
// so z stays before y there.
TEST(Metadata, CanonicalOrderSortsEncodedKeysStably) {
    cbor::Value value = cbor::Map{
        {text("bb"), std::uint64_t{1}},
        {std::uint64_t{300}, std::uint64_t{2}},
        {text("a"), std::uint64_t{3}},
        {text("bb"), std::uint64_t{4}},  // a repeated key stays, after its twin
        {std::uint64_t{10}, cbor::Array{cbor::Map{{text("z"), Value{}}, {text("y"), Value{}}}}},
        {text("t"), cbor::Tagged{1, cbor::Map{{text("z"), Value{}}, {text("y"), Value{}}}}},
    };
    cbor::Value expected = cbor::Map{
        {std::uint64_t{10}, cbor::Array{cbor::Map{{text("y"), Value{}}, {text("z"), Value{}}}}},
        {std::uint64_t{300}, std::uint64_t{2}},
        {text("a"), std::uint64_t{3}},
        {text("t"), cbor::Tagged{1, cbor::Map{{text("z"), Value{}}, {text("y"), Value{}}}}},
        {text("bb"), std::uint64_t{1}},
        {text("bb"), std::uint64_t{4}},
    };
    EXPECT_EQ(canonicalize_cbor(value), expected);
    auto entries = encode_cbor_key(*value.get<cbor::Map>());
    // All six entries must remain, which shows that the repeated bb is not merged away.
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[1].encoded_key, hex("19012c"));
}

}  // namespace
}  // namespace quorvel::format
