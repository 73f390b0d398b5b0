/*
 * Holds the hex, SHA-256, Ed25519, XChaCha20-Poly1305 and random helpers to known answers and to
 * the rules their callers lean on. Fixed vectors pin the exact bytes, while round trips with fresh
 * keys show that what was signed or sealed is accepted. The same inputs with a changed message,
 * key, nonce, tag or associated data must then be refused. The combined and the detached way of
 * sealing are compared byte for byte.
 */
#include <gtest/gtest.h>

#include "quorvel/base/aead.hpp"
#include "quorvel/base/ed25519.hpp"
#include "quorvel/base/hex.hpp"
#include "quorvel/base/random.hpp"
#include "quorvel/base/sha256.hpp"

using namespace quorvel::base;

namespace {
template <std::size_t N>
std::array<std::uint8_t, N> hex_array(std::string_view text) {
    // A bad literal marks the test as failed but still yields an array, so the test runs on
    // without reading an empty optional.
    auto bytes = from_hex_fixed<N>(text);
    EXPECT_TRUE(bytes.has_value()) << text;
    return bytes.value_or(std::array<std::uint8_t, N>{});
}
}  // namespace

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
    Bytes bytes{0x00, 0xAB, 0x01, 0xFF};
    EXPECT_EQ(to_hex(bytes), "00ab01ff");
    EXPECT_EQ(from_hex("00AB01ff"), bytes);
    // Empty text is valid and gives no bytes, which differs from the refusals below.
    EXPECT_EQ(from_hex(""), Bytes{});
    // Refused are an odd number of digits, letters outside a to f, a space, and three bytes where
    // two are asked for.
    EXPECT_FALSE(from_hex("abc").has_value());
    EXPECT_FALSE(from_hex("zz").has_value());
    EXPECT_FALSE(from_hex(" 0").has_value());
    EXPECT_FALSE(from_hex_fixed<2>("00ab01").has_value());
}

TEST(Sha256, KnownDigestsOneShotAndStreaming) {
    EXPECT_EQ(to_hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(to_hex(sha256(as_bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // Cut into "a", nothing and "bc", the input must give the digest of "abc" in one piece:
    // neither the cuts nor an empty update may show.
    Sha256 running;
    running.update(as_bytes("a"));
    running.update({});
    running.update(as_bytes("bc"));
    EXPECT_EQ(running.finish(), sha256(as_bytes("abc")));
    // After finish the hash starts over.
    EXPECT_EQ(running.finish(), sha256({}));
}

TEST(Ed25519, Rfc8032TestOne) {
    Secret<32> seed(hex_array<32>("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f"));
    auto key = Ed25519SigningKey::from_seed(seed);
    // Checked before the signature, which depends on the public key too: if both fail, the fault
    // lies in the derivation from the seed.
    EXPECT_EQ(to_hex(key.public_key()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    auto signature = key.sign({});
    EXPECT_EQ(to_hex(signature),
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0"
              "595bbe24655141438e7a100b");
    EXPECT_TRUE(ed25519_verify(key.public_key(), {}, signature));
    // A single flipped bit in the first half of the signature, the encoded point R, has to be
    // enough for a refusal.
    signature[0] ^= 1;
    EXPECT_FALSE(ed25519_verify(key.public_key(), {}, signature));
}

TEST(Ed25519, SigningIsDeterministicAndVerifiesOnlyItsMessage) {
    auto key = Ed25519SigningKey::generate();
    auto a = key.sign(as_bytes("message"));
    // Ed25519 derives its nonce from the key and the message, not from a random source, so signing
    // again gives the same bytes.
    EXPECT_EQ(a, key.sign(as_bytes("message")));
    EXPECT_TRUE(ed25519_verify(key.public_key(), as_bytes("message"), a));
    EXPECT_FALSE(ed25519_verify(key.public_key(), as_bytes("messagf"), a));
    auto other = Ed25519SigningKey::generate();
    EXPECT_FALSE(ed25519_verify(other.public_key(), as_bytes("message"), a));
}

TEST(Ed25519, PointValidity) {
    auto key = Ed25519SigningKey::generate();
    EXPECT_TRUE(ed25519_point_is_valid(key.public_key()));
    // The encoding is little-endian: y[0] is the lowest byte of y, and the top bit of y[31] is the
    // sign of x.
    Ed25519PublicKey y{};
    y[0] = 1;  // y = 1: x = 0, the neutral element
    EXPECT_TRUE(ed25519_point_is_valid(y));
    y[0] = 2;  // y = 2 has no x on the curve
    EXPECT_FALSE(ed25519_point_is_valid(y));
    y[31] = 0x80;  // the sign bit does not change that
    EXPECT_FALSE(ed25519_point_is_valid(y));
    // y[31] still holds 0x80, so this is y = 3 with the sign bit set, and it must be accepted.
    y[0] = 3;
    EXPECT_TRUE(ed25519_point_is_valid(y));
}

TEST(XChaCha20Poly1305, SealOpenAndEveryTamperingFails) {
    Key32 key(random_array<32>());
    auto nonce = random_array<24>();
    Bytes sealed;
    ASSERT_TRUE(xchacha_seal(key, nonce, as_bytes("aad"), as_bytes("plain text"), sealed));
    // Ten bytes of text and the tag: a stream cipher needs no padding.
    EXPECT_EQ(sealed.size(), 10 + kAeadTagSize);

    Bytes plain;
    ASSERT_TRUE(xchacha_open(key, nonce, as_bytes("aad"), sealed, plain));
    EXPECT_EQ(as_text(plain), "plain text");

    EXPECT_FALSE(xchacha_open(key, nonce, as_bytes("aae"), sealed, plain));
    // `plain` held the text of the successful open, so a failed one has to clear it.
    EXPECT_TRUE(plain.empty());
    auto other_nonce = nonce;
    other_nonce[3] ^= 1;
    EXPECT_FALSE(xchacha_open(key, other_nonce, as_bytes("aad"), sealed, plain));
    Key32 other_key(random_array<32>());
    EXPECT_FALSE(xchacha_open(other_key, nonce, as_bytes("aad"), sealed, plain));
    Bytes flipped = sealed;
    // The tag comes last, so this changes the tag and leaves the ciphertext whole.
    flipped.back() ^= 0x80;
    EXPECT_FALSE(xchacha_open(key, nonce, as_bytes("aad"), flipped, plain));
    // Fifteen bytes are less than a tag alone and must be refused for their length.
    EXPECT_FALSE(xchacha_open(key, nonce, as_bytes("aad"), ByteView(sealed).first(15), plain));

    Bytes empty_sealed;
    // With neither text nor associated data the result is just the tag, and it still opens.
    ASSERT_TRUE(xchacha_seal(key, nonce, {}, {}, empty_sealed));
    EXPECT_EQ(empty_sealed.size(), kAeadTagSize);
    ASSERT_TRUE(xchacha_open(key, nonce, {}, empty_sealed, plain));
    EXPECT_TRUE(plain.empty());
}

// The detached forms (OpenSSL behind HChaCha20) give libsodium's bytes,
// open what libsodium sealed, and refuse what it would refuse.
TEST(XChaCha20Poly1305, DetachedFormsAreTheSameConstruction) {
    Key32 key(random_array<32>());
    const auto nonce = random_array<24>();
    const Bytes aad = {'c', 'h', 'u', 'n', 'k', 0, 1, 2};
    // The sizes lie around the cipher's 64-byte block: nothing, one byte, one short of a block, a
    // whole block, and two longer ones that end in a partial block.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{4099},
                             std::size_t{(1 << 20) + 5}}) {
        Bytes plain(size);
        fill_random(plain);
        Bytes expected;
        ASSERT_TRUE(xchacha_seal(key, nonce, aad, plain, expected));

        // The detached form works in place: `data` goes in as plain text and comes out as
        // ciphertext, with the tag kept apart.
        Bytes data = plain;
        std::array<std::uint8_t, kAeadTagSize> tag{};
        ASSERT_TRUE(xchacha_seal_detached(key, nonce, aad, data, tag));
        append(data, tag);
        EXPECT_EQ(data, expected) << size;

        // Takes the combined output apart, with the tag as its last kAeadTagSize bytes, to open it
        // in place.
        Bytes opened(expected.begin(), expected.end() - kAeadTagSize);
        std::array<std::uint8_t, kAeadTagSize> sealed_tag{};
        std::copy(expected.end() - kAeadTagSize, expected.end(), sealed_tag.begin());
        ASSERT_TRUE(xchacha_open_detached(key, nonce, aad, opened, sealed_tag)) << size;
        EXPECT_EQ(opened, plain) << size;

        // Without any ciphertext there is no byte to change, and tampered[0] would lie out of
        // bounds.
        if (size == 0) continue;
        Bytes tampered(expected.begin(), expected.end() - kAeadTagSize);
        tampered[size / 2] ^= 0x10;
        EXPECT_FALSE(xchacha_open_detached(key, nonce, aad, tampered, sealed_tag)) << size;
        // Nothing of what failed authentication is left to use.
        EXPECT_EQ(tampered, Bytes(size, 0)) << size;
        Bytes other_aad = aad;
        other_aad.back() ^= 1;
        // A new copy is needed, because the failed open has wiped `tampered`.
        Bytes again(expected.begin(), expected.end() - kAeadTagSize);
        EXPECT_FALSE(xchacha_open_detached(key, nonce, other_aad, again, sealed_tag)) << size;
    }
}

// Two honest draws of 192 bits match with a chance of 1 in 2^192, so a match means repeated
// output.
TEST(Random, FreshBytesEachCall) { EXPECT_NE(random_array<24>(), random_array<24>()); }
