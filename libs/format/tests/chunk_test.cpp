/*
 * Exercises the chunk codec from both ends: seal_chunk compresses and encrypts a plaintext, and
 * open_chunk must return the same bytes or refuse with one exact message. What ties the two calls
 * together is the associated data from chunk_aad, the content digest, the chunk index and the
 * flags and nonce that sealing returned, so most tests seal once and then change one of these.
 * Error texts are compared whole, which also fixes the order of the checks. Inputs are either
 * repeating text, which shrinks, or random bytes, which do not.
 */
#include <gtest/gtest.h>

#include <zstd.h>

#include "quorvel/base/hex.hpp"
#include "quorvel/base/random.hpp"
#include "quorvel/base/run_memory.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/labels.hpp"

using namespace quorvel;
using namespace quorvel::format;

namespace {

// The phrase is 44 characters with its trailing space, so the modulo never reaches the terminator.
// Output depends on size alone, and a shorter result is a prefix of a longer one.
base::Bytes text_bytes(std::size_t size) {
    base::Bytes out(size);
    const char* words = "the quick brown fox jumps over the lazy dog ";
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(words[i % 44]);
    return out;
}

base::Bytes random_bytes(std::size_t size) {
    base::Bytes out(size);
    base::fill_random(out);
    return out;
}

// Compresses independently of seal_chunk, at the level 3 the tests also pass there, so the frame's
// size can serve as the expected payload size. The buffer starts at the worst-case bound and is
// then cut to the bytes written.
base::Bytes zstd_frame(base::ByteView plain) {
    base::Bytes frame(ZSTD_compressBound(plain.size()));
    frame.resize(ZSTD_compress(frame.data(), frame.size(), plain.data(), plain.size(), 3));
    return frame;
}

// Flattens success and failure into one string, so both kinds of outcome go through the same
// equality check.
struct Opened {
    Result<base::Bytes> result;
    std::string error() const { return result ? std::string("ok") : result.error().message(); }
};

// Drawn anew in each process, so no test may pin ciphertext bytes.
const base::Key32 kKey(base::random_array<32>());
const base::Digest kDummyContent{};

}  // namespace

TEST(ChunkAad, LayoutIsPinned) {
    base::Digest content{};
    content[0] = 0xAA;
    content[31] = 0xBB;
    auto aad = chunk_aad("g", "r1", 1, 0, content);
    ASSERT_EQ(aad.size(), 65u);
    base::Bytes expected(kChunkLabel.begin(), kChunkLabel.end());
    // Each string carries a four-byte little-endian length, so ("g", "r1") and ("gr", "1") cannot
    // encode alike. The two integers follow in the same form: 14 label bytes + 5 + 6 + 4 + 4 + 32
    // digest bytes = 65.
    for (int b : std::initializer_list<int>{1, 0, 0, 0, 'g', 2, 0, 0, 0, 'r', '1', 1, 0, 0, 0, 0, 0, 0, 0})
        expected.push_back(static_cast<std::uint8_t>(b));
    expected.insert(expected.end(), content.begin(), content.end());
    EXPECT_EQ(aad, expected);
    EXPECT_EQ(base::to_hex(kChunkLabel), "51564c312d4348554e4b2d763100");  // "QVL1-CHUNK-v1\0"
}

TEST(ChunkSeal, MatrixOfKeyAndContent) {
    struct Case {
        const char* name;
        base::Bytes plain;
        bool expect_compressed;
    };
    const Case cases[] = {
        {"compressible", text_bytes(100000), true},
        {"incompressible", random_bytes(100000), false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        // The cast gives both list elements one type; a bare nullptr beside &kKey would not
        // deduce.
        for (const base::Key32* key : {static_cast<const base::Key32*>(nullptr), &kKey}) {
            SCOPED_TRACE(std::string(c.name) + (key ? " with key" : " without key"));
            auto content = base::sha256(c.plain);
            auto aad = chunk_aad("game", "rel", 3, 9, content);
            auto sealed = seal_chunk(c.plain, true, 3, key, aad);
            ASSERT_TRUE(sealed);
            EXPECT_EQ(sealed->compressed, c.expect_compressed);
            EXPECT_EQ(sealed->encrypted, key != nullptr);
            // An all-zero nonce goes with an unencrypted chunk, and a nonzero one with an
            // encrypted chunk.
            EXPECT_EQ(base::all_zero(sealed->nonce), key == nullptr);
            // Compression is requested for all three cases but kept only where it helps: random
            // and empty input are stored at their own length. A key adds 16 bytes, so the empty
            // chunk becomes 16 bytes with a key and 0 without.
            std::size_t payload = c.expect_compressed ? zstd_frame(c.plain).size() : c.plain.size();
            EXPECT_EQ(sealed->stored.size(), payload + (key ? 16 : 0));
            if (!key && !c.expect_compressed) {
                EXPECT_EQ(sealed->stored, c.plain);
            }

            auto opened = open_chunk(sealed->stored, 9, static_cast<std::uint32_t>(c.plain.size()), content,
                                     sealed->compressed, sealed->encrypted, sealed->nonce, key, aad);
            ASSERT_TRUE(opened) << opened.error().message();
            EXPECT_EQ(*opened, c.plain);
        }
    }
}

TEST(ChunkSeal, CompressionOffStoresPlainAndSizeLimitHolds) {
    auto plain = text_bytes(5000);
    auto sealed = seal_chunk(plain, false, 3, nullptr, {});
    ASSERT_TRUE(sealed);
    EXPECT_FALSE(sealed->compressed);
    EXPECT_EQ(sealed->stored, plain);

    // The limit is inclusive: 67108864 bytes pass and one more is refused, even with compression
    // on and a key given.
    base::Bytes at_limit(kMaxChunkSize, 0);
    EXPECT_TRUE(seal_chunk(at_limit, false, 3, nullptr, {}));
    base::Bytes over(kMaxChunkSize + 1, 0);
    auto refused = seal_chunk(over, true, 3, &kKey, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Compression error: chunk size 67108865 exceeds limit 67108864");
}

TEST(ChunkSeal, ACompressorInARunsMemoryMakesTheSameFramesAndGivesItBack) {
    base::RunMemory memory;
    {
        // The inner scope destroys both compressors before the final check that nothing is in use,
        // while the memory outlives the one borrowing it. Both are reused across all sizes, so
        // state left from an earlier chunk would show up as differing frames.
        ChunkCompressor own, lent(&memory);
        // Sizes that make zstd grow its tables, and shrink them again.
        for (std::size_t size : {100u, 3000u, 1u << 20, 4u << 20, 5000u}) {
            auto plain = text_bytes(size);
            base::Bytes a(sealed_capacity(size)), b(sealed_capacity(size));
            auto x = seal_chunk_to(plain, true, 3, nullptr, {}, a, &own);
            auto y = seal_chunk_to(plain, true, 3, nullptr, {}, b, &lent);
            ASSERT_TRUE(x && y) << size;
            // The buffers are allocated at full capacity; only the first size bytes are the sealed
            // chunk, so the rest is cut before comparing.
            a.resize(x->size);
            b.resize(y->size);
            EXPECT_EQ(a, b) << size;
        }
        EXPECT_GT(memory.used_bytes(), 0u);
    }
    EXPECT_EQ(memory.used_bytes(), 0u);
}

// Plaintext, key and associated data are identical, leaving the nonce as the only source of
// difference. Repeating a nonce under one key would undermine the encryption.
TEST(ChunkSeal, EveryChunkGetsAFreshNonce) {
    auto plain = text_bytes(1000);
    auto a = seal_chunk(plain, true, 3, &kKey, base::as_bytes("aad"));
    auto b = seal_chunk(plain, true, 3, &kKey, base::as_bytes("aad"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->nonce, b->nonce);
    EXPECT_NE(a->stored, b->stored);
}

TEST(ChunkOpen, FailuresInTheirOrder) {
    auto plain = text_bytes(100);
    auto content = base::sha256(plain);
    auto aad = chunk_aad("g", "r", 1, 7, content);
    auto sealed = seal_chunk(plain, false, 3, &kKey, aad);
    ASSERT_TRUE(sealed);
    const auto& nonce = sealed->nonce;
    // Fixes the chunk index at 7, the one sealed into aad, so each call below varies just the
    // arguments under test.
    auto open = [&](base::ByteView stored, std::uint32_t size, const base::Digest& id, bool compressed, bool encrypted,
                    const base::AeadNonce& n, const base::Key32* key, base::ByteView a) {
        return Opened{open_chunk(stored, 7, size, id, compressed, encrypted, n, key, a)}.error();
    };
    const std::string auth_failed =
        "Decryption / AEAD authentication failed for chunk 7 (tampered ciphertext, wrong key, or mismatched "
        "associated data)";

    EXPECT_EQ(open(sealed->stored, 100, content, false, true, nonce, &kKey, aad), "ok");
    // The declared size is checked before anything else, key or no key.
    EXPECT_EQ(open(sealed->stored, kMaxChunkSize + 1, content, false, true, nonce, nullptr, aad),
              "Compression error: declared uncompressed size 67108865 exceeds MAX_CHUNK_SIZE");
    EXPECT_EQ(open(sealed->stored, 100, content, false, true, nonce, nullptr, aad),
              "Missing decryption key: container is encrypted, provide authorized DEK or KEK");

    base::Key32 other_key(base::random_array<32>());
    EXPECT_EQ(open(sealed->stored, 100, content, false, true, nonce, &other_key, aad), auth_failed);
    // Each variant changes one of the first four chunk_aad arguments, showing that a chunk cannot
    // be opened under another position or identity.
    for (auto other_aad : {chunk_aad("h", "r", 1, 7, content), chunk_aad("g", "s", 1, 7, content),
                           chunk_aad("g", "r", 2, 7, content), chunk_aad("g", "r", 1, 8, content)})
        EXPECT_EQ(open(sealed->stored, 100, content, false, true, nonce, &kKey, other_aad), auth_failed);
    auto other_nonce = nonce;
    other_nonce[23] ^= 1;
    EXPECT_EQ(open(sealed->stored, 100, content, false, true, other_nonce, &kKey, aad), auth_failed);
    auto flipped = sealed->stored;
    // Compression was off, so 100 ciphertext bytes are stored and byte 50 lies within them.
    flipped[50] ^= 0x04;
    EXPECT_EQ(open(flipped, 100, content, false, true, nonce, &kKey, aad), auth_failed);
    // Ten bytes cannot even hold the 16-byte tag, yet this reports an authentication failure, not
    // a length error.
    EXPECT_EQ(open(base::ByteView(sealed->stored).first(10), 100, content, false, true, nonce, &kKey, aad),
              auth_failed);

    // Unencrypted forms: length checks, then the content digest.
    base::AeadNonce zero{};
    auto frame_of_101 = zstd_frame(text_bytes(101));
    EXPECT_EQ(open(frame_of_101, 100, content, true, false, zero, nullptr, {}),
              "Compression error: decompressed chunk 7 length mismatch: expected 100, got 101");
    auto frame_of_60 = zstd_frame(text_bytes(60));
    EXPECT_EQ(open(frame_of_60, 100, content, true, false, zero, nullptr, {}),
              "Compression error: decompressed chunk 7 length mismatch: expected 100, got 60");
    EXPECT_EQ(open(base::ByteView(plain).first(99), 100, content, false, false, zero, nullptr, {}),
              "Compression error: chunk 7 size mismatch: expected 100, got 99");
    // The length is right and only the digest differs, so an unencrypted chunk fails with the same
    // text as a failed decryption.
    EXPECT_EQ(open(plain, 100, kDummyContent, false, false, zero, nullptr, {}), auth_failed);
    EXPECT_EQ(open(base::as_bytes("not a zstd frame"), 100, content, true, false, zero, nullptr, {}),
              "Compression error: Unknown frame descriptor");
    // Random bytes do not shrink, so losing five bytes cuts into the frame's data block.
    auto truncated = zstd_frame(random_bytes(100));
    truncated.resize(truncated.size() - 5);
    EXPECT_EQ(open(truncated, 100, content, true, false, zero, nullptr, {}),
              "Compression error: Src size is incorrect");
}

TEST(ChunkOpen, DecodingStopsOneByteBeyondTheDeclaredSize) {
    // A frame that claims far more output than declared never produces more
    // than declared + 1 bytes.
    base::Bytes big(8 << 20, 'x');
    auto frame = zstd_frame(big);
    // The digest matches the first 10 bytes, so a decoder stopping quietly at 10 would pass the
    // digest check. Producing an 11th byte is what exposes the excess, and reporting 11 instead of
    // 8388608 shows decoding stopped there.
    auto opened = open_chunk(frame, 0, 10, base::sha256(base::ByteView(big).first(10)), true, false, {}, nullptr, {});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "Compression error: decompressed chunk 0 length mismatch: expected 10, got 11");
}

TEST(PrecompressedExtension, MatchesTheLastExtensionIgnoringAsciiCase) {
    for (const char* yes : {"images/BG.PNG", "archive.tar.gz", "a.7z", "music.OPUS", "v.webm", "p.jpeg"})
        EXPECT_TRUE(is_precompressed_extension(yes)) << yes;
    // These cover an unlisted extension, none at all, an empty one after the final dot, a dot only
    // in the folder name, and a listed extension that is merely a prefix.
    for (const char* no : {"script.rpy", "noextension", "file.", "dir.zip/readme", "a.tar", "x.pngx"})
        EXPECT_FALSE(is_precompressed_extension(no)) << no;
}

TEST(DigestToHex, LowerCaseInByteOrder) {
    base::Digest d{};
    EXPECT_EQ(digest_to_hex(d), std::string(64, '0'));
    d[0] = 0xAB;
    // A value below 0x10 checks that the leading zero is kept, giving "01" and not "1".
    d[1] = 0x01;
    EXPECT_EQ(digest_to_hex(d).substr(0, 4), "ab01");
}
