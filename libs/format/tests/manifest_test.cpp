/*
 * Follows a release manifest from being built out of metadata, index and chunk records, through
 * the bytes that are signed, to the checks made on a signed block. The key and the small manifest
 * are fixed, so hashes and signing bytes can be compared with values written out in full. The
 * verification tests sign a manifest, change something in the block and compare the text returned
 * by verifying, which shows both the order of the checks and which fields the signature covers.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.hpp"
#include "quorvel/base/hex.hpp"
#include "quorvel/format/authentication_cbor.hpp"
#include "quorvel/format/manifest.hpp"

namespace quorvel::format {
namespace {

using namespace testing;

// RFC 8032, section 7.1, test 1.
base::Ed25519SigningKey rfc8032_key() {
    // 64 hex digits make the 32 bytes asked for, so the result is used without a test.
    auto seed = base::from_hex_fixed<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    return base::Ed25519SigningKey::from_seed(base::Secret<32>(*seed));
}

// A manifest with short texts, so that its signing message can be written out.
ReleaseManifest small_manifest() {
    ReleaseManifest m;
    m.manifest_version = 1;
    m.game_id = "g";
    m.release_id = "r";
    m.build_id = "b";
    m.game_name = "G";
    m.platform = "p";
    m.architecture = "a";
    m.entry_point = "e";
    m.package_root_hash_hex = "ab";
    m.created_at = "t";
    // Counts and totals agree with the one file and one chunk below. The original and stored sizes
    // differ, 5 and 6, so that swapping them would change the message.
    m.file_count = 1;
    m.chunk_count = 1;
    m.total_original_size = 5;
    m.total_stored_size = 6;
    m.files = {{.file_id = 1,
                .path = "a",
                .category = "other",
                .executable = false,
                .original_size = 5,
                .compressed_size = 6,
                .first_chunk_index = 0,
                .chunk_count = 1,
                .content_hash_hex = "cd"}};
    // The nonce text has 48 digits, as for 24 bytes; it does not appear in the signing message.
    m.chunks = {{.chunk_index = 0,
                 .file_id = 1,
                 .content_id = "ef",
                 .stored_hash_hex = "01",
                 .uncompressed_size = 5,
                 .stored_size = 6,
                 .compression = 1,
                 .encryption = 1,
                 .nonce_hex = std::string(48, '7')}};
    return m;
}

TEST(ReleaseManifest, SigningMessageBytesArePinned) {
    // Pieces that begin with an apostrophe are text, the others hex. Numbers are little-endian,
    // and a length of four bytes stands before the header texts and the path. The hash texts of
    // files and chunks have no length; the path is followed by a zero byte. File ids, categories
    // and nonces are absent. For this manifest the message is 121 bytes long.
    auto golden = bytes_of({
        "'QVL1-RELEASE-MANIFEST-v1",
        "00",    // label
        "0100",  // manifest_version
        "01000000",
        "'g",
        "01000000",
        "'r",
        "01000000",
        "'b",
        "01000000",
        "'G",
        "01000000",
        "'p",
        "01000000",
        "'a",
        "01000000",
        "'e",
        "02000000",
        "'ab",
        "01000000",
        "'t",
        "01000000 01000000 0500000000000000 0600000000000000",  // counts, totals
        "01000000",
        "'a",
        "00",
        "0500000000000000",
        "'cd",  // the file
        "00000000",
        "'ef",
        "'01",  // the chunk
    });
    // Compared as hex so that a failure prints readable bytes.
    EXPECT_EQ(base::to_hex(release_manifest_signing_message(small_manifest()).view()), base::to_hex(golden));

    ReleaseManifest empty;
    // The fixed part: 25 bytes of label with its zero, 2 of version, nine lengths of 4, two counts
    // of 4 and two totals of 8 make 87.
    EXPECT_EQ(release_manifest_signing_message(empty).size(), 87u);
    ReleaseManifest one_file;
    one_file.files.resize(1);
    one_file.files[0].path = "a";
    one_file.files[0].content_hash_hex = std::string(64, 'f');
    // The file adds 4 bytes of length, 1 of path, a zero byte, 8 of size and 64 of hash text, 78
    // in total.
    EXPECT_EQ(release_manifest_signing_message(one_file).size(), 87u + 78u);
}

TEST(ReleaseManifest, PackageRootHashIsPinned) {
    auto root = package_root_hash(base::as_bytes("metadata"), base::as_bytes("index"), {});
    EXPECT_EQ(base::to_hex(root), "e3c52159c48b359aafa5320a47fe383738f225e9b21ee643d0b76a34881f6277");
    // The third input takes part in the hash too: one byte there gives another root.
    EXPECT_NE(package_root_hash(base::as_bytes("metadata"), base::as_bytes("index"), base::as_bytes("x")), root);
}

TEST(ReleaseManifest, BuiltFromTheSectionsOfAContainer) {
    auto metadata = example_metadata();
    metadata.wrapped_dek = WrappedDek{"kek-local-v1", "aa", "bb"};
    FileIndex index;
    // Entries refer to these by position; the helper below sets path_id to id - 1, so file 1 has
    // path 0.
    index.paths = {"game/a.rpa", "empty.txt", "game/run.sh"};
    auto entry = [](std::uint32_t id, FileCategory type, std::uint8_t flags, std::uint64_t stored,
                    std::uint64_t original, std::uint32_t first, std::uint32_t count) {
        IndexEntry e;
        e.file_id = id;
        e.path_id = id - 1;
        e.file_type = type;
        e.flags = flags;
        e.stored_size = stored;
        e.original_size = original;
        e.first_chunk_index = first;
        e.chunk_count = count;
        return e;
    };
    // In the flags 0xFE only the lowest bit is clear, and the file must still come out as not
    // executable. The sizes sit at the top of the 64-bit range, so that adding the third file's 9
    // bytes would wrap the totals.
    auto a = entry(1, FileCategory::rpa_archive, 0xFE, UINT64_MAX - 1, UINT64_MAX, 0, 1);
    a.content_hash.fill(0x01);
    // An empty file owns no chunks; its first_chunk_index is where the next file begins.
    auto empty = entry(2, FileCategory::configuration, 0, 0, 0, 1, 0);
    empty.content_hash = base::sha256({});
    auto run = entry(3, FileCategory::linux_executable, 1, 9, 9, 1, 1);
    index.entries = {a, empty, run};

    auto chunk = [](std::uint32_t index, std::uint32_t file_id, std::uint64_t offset, std::uint32_t stored,
                    std::uint32_t plain) {
        ChunkRecord c;
        c.chunk_index = index;
        c.file_id = file_id;
        c.payload_offset = offset;
        c.stored_size = stored;
        c.uncompressed_size = plain;
        return c;
    };
    auto c0 = chunk(0, 1, 0, 7, 8);
    c0.compression = CompressionKind::zstd;
    c0.encryption = EncryptionKind::xchacha20_poly1305;
    c0.nonce.fill(0xAB);
    c0.content_id.fill(0x02);
    c0.stored_hash.fill(0x03);
    // Compression, encryption and nonce are left at their defaults, which the manifest shows as 0
    // and a nonce of zeros.
    auto c1 = chunk(1, 3, 7, 9, 9);
    base::Digest root{};
    // The root is handed in and only written out as hex; it is not computed from the sections
    // given here.
    root.fill(0x5A);

    auto built = build_release_manifest(metadata, index, std::vector{c0, c1}, root);
    ASSERT_TRUE(built.has_value()) << built.error().message();
    const auto& m = *built;
    EXPECT_EQ(m.manifest_version, 1);
    EXPECT_EQ(m.game_id, "g");
    EXPECT_EQ(m.release_id, "r");
    EXPECT_EQ(m.build_id, "b");
    EXPECT_EQ(m.game_name, "G");
    EXPECT_EQ(m.entry_point, "e");
    EXPECT_EQ(m.created_at, "t");
    EXPECT_EQ(m.wrapped_dek, metadata.wrapped_dek);
    EXPECT_EQ(m.package_root_hash_hex, base::to_hex(root));
    EXPECT_EQ(m.file_count, 3u);
    EXPECT_EQ(m.chunk_count, 2u);
    EXPECT_EQ(m.total_original_size, UINT64_MAX);  // the sums stop instead of wrapping
    EXPECT_EQ(m.total_stored_size, UINT64_MAX);
    ASSERT_EQ(m.files.size(), 3u);
    EXPECT_EQ(m.files[0], (ManifestFileEntry{1, "game/a.rpa", "rpa_archive", false, UINT64_MAX, UINT64_MAX - 1, 0, 1,
                                             base::to_hex(a.content_hash)}));
    // The hash is SHA-256 of empty input, as set on the entry above.
    EXPECT_EQ(m.files[1], (ManifestFileEntry{2, "empty.txt", "configuration", false, 0, 0, 1, 0,
                                             "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}));
    EXPECT_TRUE(m.files[2].executable);
    EXPECT_EQ(m.files[2].category, "linux_executable");
    ASSERT_EQ(m.chunks.size(), 2u);
    // The plain size, 8, comes before the stored size, 7, and the two kinds appear as plain
    // numbers. The payload offset is not carried over.
    EXPECT_EQ(m.chunks[0], (ManifestChunkEntry{0, 1, base::to_hex(c0.content_id), base::to_hex(c0.stored_hash), 8, 7, 1,
                                               1, base::to_hex(c0.nonce)}));
    EXPECT_EQ(m.chunks[1].nonce_hex, std::string(48, '0'));
    EXPECT_EQ(m.chunks[1].compression, 0);

    // Three paths have the ids 0 to 2, so 3 is the first id without a path.
    index.entries[2].path_id = 3;
    auto missing = build_release_manifest(metadata, index, {}, root);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "Malformed file index: missing path_id 3");

    // An index without entries is valid and gives zero counts and totals.
    auto nothing = build_release_manifest(metadata, FileIndex{}, {}, root);
    ASSERT_TRUE(nothing.has_value());
    EXPECT_EQ(nothing->file_count, 0u);
    EXPECT_EQ(nothing->total_original_size, 0u);
    auto block = sign_release_manifest(*nothing, rfc8032_key());
    // Even a manifest without files can be signed and verified; with no trusted key given, the key
    // in the block is the one used.
    EXPECT_TRUE(verify_authentication_block(block, root, "g", "r", std::nullopt).has_value());
}

TEST(ReleaseManifest, BuiltSideBySideAsInOrder) {
    // Enough entries for many pieces: made on a pool, the manifest, its
    // signing message and its encoding are those made in order, and of two
    // entries without a path the earlier is named.
    const auto metadata = example_metadata();
    FileIndex index;
    std::vector<ChunkRecord> chunks;
    // The values depend on i, so an entry put in the wrong place would be noticed. The byte fills
    // repeat after 256 entries, but ids, paths and sizes do not.
    for (std::uint32_t i = 0; i < 20000; ++i) {
        index.paths.push_back("game/f" + std::to_string(i));
        IndexEntry e;
        e.file_id = i + 1;
        e.path_id = i;
        // Every seventh file is executable, beginning with the first.
        e.flags = i % 7 == 0 ? 1 : 0;
        e.original_size = e.stored_size = i;
        e.first_chunk_index = i;
        e.chunk_count = 1;
        e.content_hash.fill(static_cast<std::uint8_t>(i));
        index.entries.push_back(e);
        ChunkRecord c;
        c.chunk_index = i;
        c.file_id = i + 1;
        c.uncompressed_size = c.stored_size = i;
        // Other multiples of i than in the content hash keep the hash, the content id and the
        // nonce apart in most entries.
        c.content_id.fill(static_cast<std::uint8_t>(i * 3));
        c.nonce.fill(static_cast<std::uint8_t>(i * 5));
        chunks.push_back(c);
    }
    base::WorkerPool pool(4);
    // Made without a pool, this is the reference for the results made on one.
    const auto in_order = build_release_manifest(metadata, index, chunks, base::Digest{});
    const auto side_by_side = build_release_manifest(metadata, index, chunks, base::Digest{}, &pool);
    ASSERT_TRUE(in_order && side_by_side);
    EXPECT_EQ(*side_by_side, *in_order);
    EXPECT_EQ(base::to_hex(release_manifest_signing_message(*in_order, &pool).view()),
              base::to_hex(release_manifest_signing_message(*in_order).view()));
    base::Bytes joined;
    // The pieces must be joined in the order returned; only then do they equal the encoding made
    // in one go.
    for (const auto& piece : encode_manifest_entry_pieces(*in_order, pool)) base::append(joined, piece);
    EXPECT_EQ(joined, encode_manifest_entry(*in_order));

    // Both entries now lack a path. Entry 4100 comes first in the index, so 800000 must be named
    // whichever piece finishes first.
    index.entries[17000].path_id = 900000;
    index.entries[4100].path_id = 800000;
    // The timing of the workers differs from run to run, so one round could name the right entry
    // by chance.
    for (int round = 0; round < 5; ++round) {
        const auto missing = build_release_manifest(metadata, index, chunks, base::Digest{}, &pool);
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error().message(), "Malformed file index: missing path_id 800000");
    }
}

// ---- signing and verification ----

struct Signed {
    // The root that the container is taken to have. It is kept beside the block, so a test can
    // change the signed text without changing what it is compared with.
    base::Digest root{};
    AuthenticationBlock block;
};

Signed signed_small_manifest() {
    Signed s;
    s.root.fill(0x42);
    auto m = small_manifest();
    // Has to be set before signing, as the root text is part of the signed bytes and is later
    // compared with the root.
    m.package_root_hash_hex = base::to_hex(s.root);
    s.block = sign_release_manifest(m, rfc8032_key());
    return s;
}

// Turns the outcome into one string, `ok` or the error message, so that a table can hold what is
// expected. The defaults are the identity of the small manifest and no trusted key.
std::string verifying(const Signed& s, const std::optional<base::Ed25519PublicKey>& trusted = std::nullopt,
                      std::string_view game = "g", std::string_view release = "r") {
    auto verified = verify_authentication_block(s.block, s.root, game, release, trusted);
    return verified ? "ok" : verified.error().message();
}

// The prefix shared by errors about algorithm, key and signature; identity and root hash
// mismatches have messages of their own.
std::string invalid(const std::string& detail) { return "Invalid Ed25519 release signature: " + detail; }

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The root hash of signed_small_manifest in hex.
const std::string kRootHex = repeat("42", 32);

TEST(ReleaseManifest, SigningIsDeterministicRfc8032) {
    auto key = rfc8032_key();
    // The public key that the RFC lists for this seed, which shows that the seed was taken over
    // correctly.
    EXPECT_EQ(base::to_hex(key.public_key()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    auto s = signed_small_manifest();
    EXPECT_EQ(s.block.algorithm, "ed25519");
    EXPECT_EQ(s.block.signer_public_key_hex, base::to_hex(key.public_key()));
    // 64 bytes of signature in hex.
    EXPECT_EQ(s.block.signature_hex.size(), 128u);
    // Signing the same manifest again gives the same signature, as no random input goes into it.
    EXPECT_EQ(s.block.signature_hex, signed_small_manifest().block.signature_hex);
    EXPECT_EQ(s.block.manifest.package_root_hash_hex, base::to_hex(s.root));
    EXPECT_EQ(verifying(s), "ok");
    // Naming the signer's own key as trusted changes nothing for a good block.
    EXPECT_EQ(verifying(s, key.public_key()), "ok");
}

TEST(ReleaseManifest, VerificationStepsInOrder) {
    // A seed whose first byte is 7 and whose others are zero gives a valid key that is not the
    // signer's.
    auto other_key = base::Ed25519SigningKey::from_seed(base::Secret<32>(std::array<std::uint8_t, 32>{7}));
    struct Case {
        const char* name;
        void (*change)(Signed&);
        std::string message;
    };
    // The number in a name is the step that must refuse the block. Cases 2 and 3 also break
    // something that a later step would refuse, and the earlier message must win. Cutting the key
    // to 62 digits leaves 31 whole bytes, so it passes as hex and fails by length; the signature
    // with 126 digits does the same. Step 6 needs a trusted key and is checked after the table.
    const Case cases[] = {
        {"1 algorithm", [](Signed& s) { s.block.algorithm = "Ed25519"; },
         invalid("unsupported signature algorithm 'Ed25519'")},
        {"2 identity",
         [](Signed& s) {
             s.block.manifest.game_id = "h";
             s.block.signature_hex = "zz";
         },
         "Release identity mismatch: expected game='g' release='r', got game='h' release='r'"},
        {"3 root hash, before the key text",
         [](Signed& s) {
             s.block.manifest.package_root_hash_hex[0] = 'f';
             s.block.signer_public_key_hex = "x";
         },
         "Package root hash mismatch: signed manifest has f" + kRootHex.substr(1) + ", container computed " + kRootHex},
        {"4 odd key text", [](Signed& s) { s.block.signer_public_key_hex.pop_back(); },
         invalid("invalid signer_public_key_hex")},
        {"4 non-hex key", [](Signed& s) { s.block.signer_public_key_hex[0] = 'g'; },
         invalid("invalid signer_public_key_hex")},
        {"4 short key", [](Signed& s) { s.block.signer_public_key_hex.resize(62); },
         invalid("public key must be 32 bytes")},
        {"5 not a point", [](Signed& s) { s.block.signer_public_key_hex = "02" + std::string(62, '0'); },
         invalid("signature error: Cannot decompress Edwards point")},
        {"7 odd signature", [](Signed& s) { s.block.signature_hex.pop_back(); }, invalid("invalid signature_hex")},
        {"7 short signature", [](Signed& s) { s.block.signature_hex.resize(126); },
         invalid("Ed25519 signature must be 64 bytes")},
        {"8 other point", [](Signed& s) { s.block.signer_public_key_hex = "03" + std::string(62, '0'); },
         invalid("Ed25519 signature verification failed")},
        {"8 path", [](Signed& s) { s.block.manifest.files[0].path = "b"; },
         invalid("Ed25519 signature verification failed")},
    };
    for (const auto& c : cases) {
        // Signed anew for each case, so that changes do not add up.
        auto s = signed_small_manifest();
        c.change(s);
        EXPECT_EQ(verifying(s), c.message) << c.name;
    }

    // The root hash text is compared as text: its upper-case form fails even
    // with a valid signature over it.
    Signed upper_root;
    // 0xA2 has a letter among its hex digits, while the 0x42 used elsewhere reads the same in both
    // cases.
    upper_root.root.fill(0xA2);
    auto upper_manifest = small_manifest();
    upper_manifest.package_root_hash_hex = repeat("A2", 32);
    upper_root.block = sign_release_manifest(upper_manifest, rfc8032_key());
    EXPECT_EQ(verifying(upper_root), "Package root hash mismatch: signed manifest has " + repeat("A2", 32) +
                                         ", container computed " + repeat("a2", 32));

    auto s = signed_small_manifest();
    // The block is untouched here; it is the caller who expects another game and release.
    EXPECT_EQ(verifying(s, std::nullopt, "x", "y"),
              "Release identity mismatch: expected game='x' release='y', got game='g' release='r'");
    // 6: a trusted key decides before the signature text is looked at.
    s.block.signature_hex = "not hex";
    EXPECT_EQ(verifying(s, other_key.public_key()),
              invalid("manifest signer does not match trusted platform Ed25519 public key"));
    // Upper-case hex is accepted for the key and the signature.
    auto upper = signed_small_manifest();
    // Neither text is part of the signed message, so changing its case leaves the signature valid
    // as long as it decodes to the same bytes.
    for (auto* text : {&upper.block.signer_public_key_hex, &upper.block.signature_hex})
        std::ranges::transform(*text, text->begin(), [](char ch) { return static_cast<char>(std::toupper(ch)); });
    EXPECT_EQ(verifying(upper, rfc8032_key().public_key()), "ok");
}

TEST(ReleaseManifest, SignatureCoversWhatPinsContent) {
    using Change = void (*)(ReleaseManifest&);
    // These fields are not in the signing message, so a block still verifies after they change.
    // Code that relies on one of them cannot take its value as covered by the signature.
    const std::pair<Change, const char*> unsigned_fields[] = {
        {[](auto& m) { m.files[0].category = "rpa_archive"; }, "category"},
        {[](auto& m) { m.files[0].executable = true; }, "executable"},
        {[](auto& m) { m.files[0].compressed_size = 1; }, "compressed_size"},
        {[](auto& m) { m.files[0].first_chunk_index = 9; }, "first_chunk_index"},
        {[](auto& m) { m.chunks[0].nonce_hex = std::string(48, '0'); }, "nonce_hex"},
        {[](auto& m) { m.chunks[0].stored_size = 1; }, "chunk stored_size"},
        {[](auto& m) {
             m.wrapped_dek = WrappedDek{"v", "n", "c"};
         },
         "wrapped_dek"},
    };
    for (auto [change, name] : unsigned_fields) {
        auto s = signed_small_manifest();
        change(s.block.manifest);
        EXPECT_EQ(verifying(s), "ok") << name;
    }
    // One change for each case, and each must break the signature. `CD` for `cd` names the same
    // bytes but is other text, and the text is what is signed.
    const std::pair<Change, const char*> signed_fields[] = {
        {[](auto& m) { m.files[0].path = "A"; }, "path"},
        {[](auto& m) { m.files[0].original_size = 4; }, "original_size"},
        {[](auto& m) { m.files[0].content_hash_hex = "CD"; }, "content_hash_hex"},
        {[](auto& m) { m.chunks[0].content_id = "ee"; }, "content_id"},
        {[](auto& m) { m.chunks[0].stored_hash_hex = "02"; }, "stored_hash_hex"},
        {[](auto& m) { m.chunks[0].chunk_index = 1; }, "chunk_index"},
        {[](auto& m) { m.file_count = 2; }, "file_count"},
        {[](auto& m) { m.total_stored_size = 7; }, "total_stored_size"},
        {[](auto& m) { m.created_at = "u"; }, "created_at"},
        {[](auto& m) { m.manifest_version = 2; }, "manifest_version"},
        {[](auto& m) {
             // file_count stays at 1, so it is the added entry itself that alters the message.
             m.files.push_back(m.files[0]);
             m.files[1].path = "b";
         },
         "added file"},
    };
    for (auto [change, name] : signed_fields) {
        auto s = signed_small_manifest();
        change(s.block.manifest);
        EXPECT_EQ(verifying(s), invalid("Ed25519 signature verification failed")) << name;
    }

    // Two files in the other order give another message.
    auto m = small_manifest();
    // Both orders hold the same entries, counts and totals, so the order is the only difference
    // left.
    m.files.push_back(m.files[0]);
    m.files[1].path = "b";
    auto swapped = m;
    std::swap(swapped.files[0], swapped.files[1]);
    Signed s;
    s.root.fill(0x42);
    // Both get the right root, so that verification reaches the signature and does not stop at the
    // root hash.
    m.package_root_hash_hex = swapped.package_root_hash_hex = base::to_hex(s.root);
    s.block = sign_release_manifest(m, rfc8032_key());
    // Keeps the signature made over the first order and puts the swapped manifest under it.
    s.block.manifest = swapped;
    EXPECT_EQ(verifying(s), invalid("Ed25519 signature verification failed"));
}

}  // namespace
}  // namespace quorvel::format
