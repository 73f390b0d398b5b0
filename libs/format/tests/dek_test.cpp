/*
 * Checks how a data key is sealed under a key-encryption key and recovered. The game, the release
 * and the key version go into the associated data, so unwrapping works only when all three match
 * those used for wrapping. The caller passes game and release again, while the version travels
 * inside the wrapped record. The tests pin that byte layout, then the round trip, then the single
 * error that covers every kind of mismatch.
 */
#include <gtest/gtest.h>

#include "quorvel/base/aead.hpp"
#include "quorvel/base/hex.hpp"
#include "quorvel/base/random.hpp"
#include "quorvel/format/dek.hpp"
#include "quorvel/format/labels.hpp"

using namespace quorvel;
using namespace quorvel::format;

namespace {

// The cast to unsigned char matters because toupper is undefined for negative values other than
// EOF.
std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

TEST(DekWrap, AadLayoutIsPinned) {
    auto aad = dek_wrap_aad("g", "r1", "kek-local-v1");
    // 17 label bytes, then a 4-byte length before each string: 17 + (4+1) + (4+2) + (4+12) = 44.
    ASSERT_EQ(aad.size(), 44u);
    base::Bytes expected(kWrapLabel.begin(), kWrapLabel.end());
    base::put_prefixed(expected, "g");
    base::put_prefixed(expected, "r1");
    base::put_prefixed(expected, "kek-local-v1");
    EXPECT_EQ(aad, expected);
    // Index 28 is the first byte of the third length. It holds 12, the length of "kek-local-v1",
    // so the low byte comes first.
    EXPECT_EQ(aad[17 + 4 + 1 + 4 + 2], 0x0C);
    EXPECT_EQ(base::to_hex(kWrapLabel), "51564c312d44454b2d575241502d763100");  // "QVL1-DEK-WRAP-v1\0"
}

TEST(DekWrap, RoundTripsWithFreshNonces) {
    auto kek = generate_random_key();
    auto dek = generate_random_key();
    auto a = wrap_dek(kek, dek, "g", "r1", "kek-local-v1");
    auto b = wrap_dek(kek, dek, "g", "r1", "kek-local-v1");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->key_version, "kek-local-v1");
    // A 24-byte nonce gives 48 digits; the 32-byte key plus a 16-byte tag gives 96.
    EXPECT_EQ(a->nonce_hex.size(), 48u);
    EXPECT_EQ(a->ciphertext_hex.size(), 96u);
    EXPECT_NE(a->nonce_hex, b->nonce_hex);
    EXPECT_NE(a->ciphertext_hex, b->ciphertext_hex);
    for (const auto& wrapped : {*a, *b}) {
        auto unwrapped = unwrap_dek(kek, wrapped, "g", "r1");
        ASSERT_TRUE(unwrapped);
        EXPECT_EQ(*unwrapped, dek);
    }
    // Hex digits are accepted in upper case too.
    WrappedDek shouting{a->key_version, upper(a->nonce_hex), upper(a->ciphertext_hex)};
    EXPECT_TRUE(unwrap_dek(kek, shouting, "g", "r1"));
    WrappedDek empty_version = *wrap_dek(kek, dek, "g", "r1", "");
    EXPECT_TRUE(unwrap_dek(kek, empty_version, "g", "r1"));
}

TEST(DekWrap, EveryTamperingGivesTheOneUnwrapError) {
    auto kek = generate_random_key();
    auto dek = generate_random_key();
    auto good = *wrap_dek(kek, dek, "g", "r1", "kek-local-v1");
    // Edits a fresh copy each time, so the changes of one case never reach another.
    auto changed = [&](auto edit) {
        auto w = good;
        edit(w);
        return w;
    };
    // The result is always a different but valid hex digit, so decoding succeeds and only the
    // value is wrong.
    auto flip_digit = [](std::string& hex, std::size_t at) { hex[at] = hex[at] == '0' ? '1' : '0'; };
    struct Case {
        const char* name;
        WrappedDek wrapped;
        std::string game = "g";
        std::string release = "r1";
        base::Key32 key;
    };
    // The cases cover both undecodable text and decodable text that fails to authenticate. 46
    // digits are a 23-byte nonce, 47 are no whole number of bytes, and 64 leave the sealed key
    // without its 16-byte tag.
    const std::vector<Case> cases = {
        {"other kek", good, "g", "r1", generate_random_key()},
        {"other game", good, "h", "r1", kek},
        {"other release", good, "g", "r2", kek},
        {"changed key_version", changed([](auto& w) { w.key_version = "kek-local-v2"; }), "g", "r1", kek},
        {"nonce of 46 digits", changed([](auto& w) { w.nonce_hex.resize(46); }), "g", "r1", kek},
        {"nonce of 47 digits", changed([](auto& w) { w.nonce_hex.resize(47); }), "g", "r1", kek},
        {"nonce not hex", changed([](auto& w) { w.nonce_hex[5] = 'x'; }), "g", "r1", kek},
        {"ciphertext digit removed", changed([](auto& w) { w.ciphertext_hex.pop_back(); }), "g", "r1", kek},
        {"ciphertext digit changed", changed([&](auto& w) { flip_digit(w.ciphertext_hex, 10); }), "g", "r1", kek},
        {"ciphertext without tag", changed([](auto& w) { w.ciphertext_hex.resize(64); }), "g", "r1", kek},
        {"nonce digit changed", changed([&](auto& w) { flip_digit(w.nonce_hex, 0); }), "g", "r1", kek},
    };
    for (const auto& c : cases) {
        auto r = unwrap_dek(c.key, c.wrapped, c.game, c.release);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), "DEK envelope unwrapping failed (invalid KEK or tampered wrapped key)")
            << c.name;
    }
}

TEST(DekWrap, UnwrappedKeyMustBe32Bytes) {
    // A well-formed seal of 31 bytes under the right associated data is still refused.
    auto kek = generate_random_key();
    auto nonce = base::random_array<24>();
    base::Bytes sealed;
    // Parentheses give 31 bytes of value 7; braces would give two bytes.
    base::Bytes short_key(31, 7);
    ASSERT_TRUE(base::xchacha_seal(kek, nonce, dek_wrap_aad("g", "r", "v"), short_key, sealed));
    // The version must be the "v" sealed above, or the associated data would differ and the
    // refusal would say nothing about the key length.
    WrappedDek wrapped{"v", base::to_hex(nonce), base::to_hex(sealed)};
    EXPECT_FALSE(unwrap_dek(kek, wrapped, "g", "r"));
}
