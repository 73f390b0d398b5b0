/*
 * Runs compile_build_dir from a folder on disk to a finished container and reads the result back.
 * Each test fills a temporary tree, gets its options from the shared fixture and changes only what
 * it is about; the fixture also holds the keys that later verify the signature and unwrap the data
 * key. The tests cover a full compile, explicit options, warnings, refusals and a publish followed
 * by a rebuild from the chunk store. One test compares the threaded single walk with detection,
 * validation and collection called in turn.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "build_tree.hpp"
#include "container_fixture.hpp"
#include "printing.hpp"
#include "quorvel/base/hex.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/compiler/collection.hpp"
#include "quorvel/compiler/compile.hpp"
#include "quorvel/compiler/publish.hpp"
#include "quorvel/compiler/validation.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/dek.hpp"
#include "quorvel/format/envelope_json.hpp"
#include "quorvel/format/extract.hpp"
#include "quorvel/format/reader.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::compiler;
using compiler::testing::BuildTree;
using compiler::testing::TooDeep;

namespace {

// A Windows build that passes every rule, with files of several chunks, and
// leftovers that are not packaged.
BuildTree& complete_build(BuildTree& tree) {
    // Returns the tree it was given, so a test can chain further files. The contents matter: the
    // 5000 and 3000 asked for the script and the archive exceed the chunk size of 1024 set in
    // options(), and the version tuple and the name python39.dll are what the engine check later
    // finds as 8.1.3 and 3.9.
    return tree.file("Game.exe", "MZ launcher")
        .file("game/script.rpyc", quorvel::testing::compressible_text(5000))
        .file("game/archive.rpa", quorvel::testing::noise(3000))
        .file("renpy/__init__.py", "version_tuple = (8, 1, 3, vc_version)\n")
        .file("lib/py3-windows-x86_64/python39.dll", "MZ")
        .file("B.txt", "upper case sorts first")
        .file("Thumbs.db", "x")
        .file("game/saves/1-1-LT1.save", "x")
        .file("log.txt", "x");
}

// Kept in byte order, upper case first, because it is compared with the manifest without sorting.
// Six of the nine files of complete_build are listed; a file added there that gets packaged must
// be added here at its sorted place.
const std::vector<std::string> kPackaged = {
    "B.txt",
    "Game.exe",
    "game/archive.rpa",
    "game/script.rpyc",
    "lib/py3-windows-x86_64/python39.dll",
    "renpy/__init__.py",
};

// gtest makes a new fixture for each test, so keys and output folder are never shared between
// tests.
class Compile : public ::testing::Test {
protected:
    CompileOptions options(const fs::path& input) {
        CompileOptions o;
        o.input_dir = input;
        // Nothing here makes the packages folder, so a compile that succeeds has also created the
        // missing parent.
        o.output_path = out_.path() / "packages" / "g1_r7.qvl";
        o.game_id = "g1";
        o.release_id = "r7";
        o.key_wrap = format::KeyWrap{kek_, "kek-local-v1"};
        // The options hold only a pointer to the fixture's key, so they must not outlive the
        // fixture.
        o.signing_key = &signing_key_;
        o.chunk_size = 1024;
        o.compression_level = 3;
        o.compress = true;
        return o;
    }

    // Gives a success a text of its own, so that a case that wrongly compiles fails the comparison
    // instead of reading an error that is not there. Every call runs a whole compile.
    std::string failure(const CompileOptions& o) {
        auto compiled = compile_build_dir(o);
        return compiled ? "compiled" : format_compiler_error(compiled.error());
    }

    // A temporary folder apart from the input tree, so that the container written here is never
    // walked as part of the build.
    quorvel::testing::TempDir out_;
    base::Ed25519SigningKey signing_key_ = base::Ed25519SigningKey::generate();
    base::Key32 kek_ = format::generate_random_key();
};

// Keeps the manifest's order, which the comparison with kPackaged relies on.
std::vector<std::string> manifest_paths(const format::ReleaseManifest& manifest) {
    std::vector<std::string> paths;
    for (const auto& file : manifest.files) paths.push_back(file.path);
    return paths;
}

}  // namespace

TEST_F(Compile, WritesASignedEncryptedContainerOfTheCollectedFiles) {
    BuildTree tree;
    complete_build(tree);
    const CompileOptions o = options(tree.root());
    auto compiled = compile_build_dir(o);
    ASSERT_TRUE(compiled) << compiled.error().message();

    EXPECT_EQ(compiled->detection, *detect_build_dir(tree.root()));
    EXPECT_EQ(compiled->validation_report, (ValidationReport{true, {}}));

    const auto& manifest = compiled->write_summary.manifest;
    EXPECT_EQ(compiled->write_summary.path, o.output_path);
    EXPECT_EQ(compiled->write_summary.container_bytes, fs::file_size(o.output_path));
    EXPECT_EQ(manifest.game_id, "g1");
    EXPECT_EQ(manifest.release_id, "r7");
    // The options leave the build id unset, so it is formed from the other two: g1 and r7 give
    // build_g1_r7. The name, platform and entry point below are likewise not given by the options.
    EXPECT_EQ(manifest.build_id, "build_g1_r7");
    EXPECT_EQ(manifest.game_name, "Game");
    EXPECT_EQ(manifest.platform, "windows-x86_64");
    EXPECT_EQ(manifest.architecture, "x86_64");
    EXPECT_EQ(manifest.entry_point, "Game.exe");
    // The time is that of the run, so only its UTC offset can be compared.
    EXPECT_TRUE(manifest.created_at.ends_with("+00:00")) << manifest.created_at;
    EXPECT_EQ(manifest_paths(manifest), kPackaged);
    EXPECT_GT(manifest.chunk_count, manifest.file_count);  // the large files span chunks

    // The container is opened again from disk, so the checks below see what was written and not
    // what the writer returned.
    auto reader = format::open_container(o.output_path);
    ASSERT_TRUE(reader) << reader.error().message();
    EXPECT_TRUE(format::verify_container_authentication(*reader, signing_key_.public_key()));
    // The fixture's version tuple has a fourth member, the name vc_version, which does not appear
    // in the version.
    EXPECT_EQ(reader->metadata.engine, (format::EngineInfo{"renpy", "8.1.3", "3.9"}));
    EXPECT_EQ(reader->metadata.compression, "zstd");
    EXPECT_EQ(reader->metadata.encryption, "xchacha20-poly1305");
    EXPECT_EQ(reader->metadata.chunk_size, 1024u);
    EXPECT_TRUE(reader->metadata.extra.empty());
    ASSERT_TRUE(reader->metadata.wrapped_dek);
    EXPECT_EQ(reader->metadata.wrapped_dek->key_version, "kek-local-v1");
    // Manifest and metadata carry the same wrapped key, so a reader can start from either; the
    // publish test below uses the manifest's.
    EXPECT_EQ(manifest.wrapped_dek, reader->metadata.wrapped_dek);

    // The wrapped key opens the chunks, and every packaged file comes back.
    auto key = format::unwrap_dek(kek_, *reader->metadata.wrapped_dek, "g1", "r7");
    ASSERT_TRUE(key);
    ASSERT_TRUE(compiled->write_summary.data_key);
    // The writer also returns the bare data key. Equality shows that unwrapping with the same
    // key-encryption key and the same two ids restores exactly the key that was wrapped.
    EXPECT_EQ(*key, *compiled->write_summary.data_key);
    const fs::path extracted = out_.path() / "extracted";
    ASSERT_TRUE(format::extract_container(*reader, extracted, &*key));
    for (const auto& path : kPackaged)
        EXPECT_EQ(base::read_file(extracted / path), base::read_file(tree.at(path))) << path;
    // One leftover stands for the rest here; the exact path list checked above already rules out
    // the others.
    EXPECT_FALSE(fs::exists(extracted / "Thumbs.db"));
}

TEST_F(Compile, OptionsTakePrecedenceOverDetection) {
    BuildTree tree;
    complete_build(tree);
    CompileOptions o = options(tree.root());
    o.build_id = "nightly-3";
    o.game_name = "Moonlit Garden";
    o.platform = "windows-arm64";  // passes: only the system word is compared
    // A packaged file other than Game.exe, which the other tests show to be chosen when no entry
    // point is given.
    o.entry_point = "lib/py3-windows-x86_64/python39.dll";
    o.created_at = "2026-01-02T03:04:05+00:00";
    // With encryption off the key wrap is dropped as well, and the checks below expect neither a
    // wrapped key in the manifest nor a data key in the summary.
    o.unencrypted = true;
    o.compress = false;
    o.key_wrap.reset();
    auto compiled = compile_build_dir(o);
    ASSERT_TRUE(compiled) << compiled.error().message();

    // The platform is also detection's hint, so the architecture follows it.
    EXPECT_EQ(compiled->detection.primary_platform, "windows-arm64");
    const auto& manifest = compiled->write_summary.manifest;
    EXPECT_EQ(manifest.build_id, "nightly-3");
    EXPECT_EQ(manifest.game_name, "Moonlit Garden");
    EXPECT_EQ(manifest.platform, "windows-arm64");
    // The architecture follows the given platform even though the tree's library folder is named
    // for x86_64.
    EXPECT_EQ(manifest.architecture, "arm64");
    EXPECT_EQ(manifest.entry_point, "lib/py3-windows-x86_64/python39.dll");
    EXPECT_EQ(manifest.created_at, "2026-01-02T03:04:05+00:00");
    EXPECT_FALSE(manifest.wrapped_dek);
    EXPECT_FALSE(compiled->write_summary.data_key);

    auto reader = format::open_container(o.output_path);
    ASSERT_TRUE(reader) << reader.error().message();
    EXPECT_EQ(reader->metadata.compression, "none");
    EXPECT_EQ(reader->metadata.encryption, "none");
}

TEST_F(Compile, WarningsAloneStillWriteTheContainer) {
    BuildTree tree;
    // A second launcher at the top makes the choice of entry point ambiguous, which is reported as
    // QVL-1012 without failing validation: passed stays true with an issue in the list, and
    // Game.exe is still chosen.
    complete_build(tree).file("Other.exe", "MZ");
    auto compiled = compile_build_dir(options(tree.root()));
    ASSERT_TRUE(compiled) << compiled.error().message();
    ASSERT_EQ(compiled->validation_report.issues.size(), 1u);
    EXPECT_EQ(compiled->validation_report.issues[0].code, "QVL-1012");
    EXPECT_TRUE(compiled->validation_report.passed);
    EXPECT_EQ(compiled->write_summary.manifest.entry_point, "Game.exe");
    EXPECT_TRUE(fs::exists(compiled->write_summary.path));
}

TEST_F(Compile, RefusalsWriteNoContainer) {
    BuildTree complete;
    complete_build(complete);
    BuildTree no_entry;
    complete_build(no_entry);
    fs::remove(no_entry.at("Game.exe"));
    const fs::path missing = out_.path() / "nowhere";

    struct Case {
        const char* name;
        CompileOptions options;
        std::string message_start;
    };
    // Each row has its own copy of the options, which the lines after the table adjust by index. A
    // row inserted before them shifts those indexes. Only the start of a message is compared, so
    // further findings after the first do not matter.
    Case cases[] = {
        {"not a folder", options(missing),
         "Input build directory does not exist or is not a directory: '" + missing.string() + "'"},
        {"no entry point", options(no_entry.root()),
         "BUILD VALIDATION FAILED\n\nError QVL-1001:\nMissing executable entry point in distribution.\n"},
        {"other platform", options(complete.root()),
         "BUILD VALIDATION FAILED\n\nError QVL-1010:\nSelected target platform 'linux-x86_64' does not match "
         "detected distribution platforms ([\"windows-x86_64\"]).\n"},
        {"writer refuses the metadata", options(complete.root()),
         "Format error: Malformed metadata CBOR: game_id and release_id must be non-empty"},
        {"output under a file", options(complete.root()), "Format error: I/O error: Not a directory (os error 20)"},
    };
    cases[2].options.platform = "linux-x86_64";
    // A single space gets the writer's "must be non-empty" refusal, so blank counts as empty. The
    // case has a complete build, so validation does not stop it earlier.
    cases[3].options.game_id = " ";
    // The output path runs through a regular file, so the folder above the container cannot be
    // made and the system answers ENOTDIR, error 20.
    ASSERT_TRUE(base::write_file(out_.path() / "blocker", base::as_bytes("x")));
    cases[4].options.output_path = out_.path() / "blocker" / "g1_r7.qvl";

    for (const auto& c : cases) {
        // The text after << is evaluated only when the check fails, so the second compile does not
        // run for a passing case.
        EXPECT_TRUE(failure(c.options).starts_with(c.message_start)) << c.name << ": " << failure(c.options);
        // The first four cases share one output path, so a container left by one of them would
        // show up in the next as well. For the path below the blocker file, exists() reports false
        // and does not throw.
        EXPECT_FALSE(fs::exists(c.options.output_path)) << c.name;
    }
}

// The compile walks the folder once, on several threads: its findings, their
// order, the first failure and the files are those of detection, validation
// and collection called one after the other, for any number of workers.
TEST_F(Compile, OneWalkOnAnyNumberOfThreadsFindsWhatTheThreeStepsFind) {
    BuildTree outside;
    outside.file("elsewhere.rpyc");
    auto findings = [&](BuildTree& tree) {
        // Makes 240 files in 12 folders of one level, so that several workers have folders to list
        // at the same time. The calls below need these folders: socket() and TooDeep do not create
        // their parent.
        for (int folder = 0; folder < 12; ++folder)
            for (int file = 0; file < 20; ++file)
                tree.file("game/d" + std::to_string(folder) + "/f" + std::to_string(file) + ".rpyc", "x");
        // Each odd folder from d3 to d11 gets one special entry. F1.rpyc differs only in case from
        // the f1.rpyc made by the loop, which needs a file system that tells the two apart.
        // Thumbs.db is an excluded leftover and must produce no finding.
        tree.symlink("game/d3/deep/link.rpyc", outside.at("elsewhere.rpyc"))
            .socket("game/d5/ctl")
            .file("game/d7/aux.txt")
            .file("game/d9/F1.rpyc")
            .file("game/d11/Thumbs.db");
    };
    BuildTree unreadable;
    complete_build(unreadable);
    findings(unreadable);
    // Each level adds 201 bytes to the path, the 200-byte name and its slash, until it passes
    // PATH_MAX. Declared after the tree, the chain is destroyed before it, through its
    // descriptors, while the parent folder is still there.
    TooDeep deep(unreadable.at("game/d2"));
    BuildTree clean;
    complete_build(clean);
    // The passing tree has one large folder instead, so that many files are examined within a
    // single listing.
    for (int file = 0; file < 300; ++file) clean.file("game/many/f" + std::to_string(file) + ".png", "x");

    for (BuildTree* tree : {&unreadable, &clean}) {
        auto detection = detect_build_dir(tree->root());
        ASSERT_TRUE(detection);
        // These results are the reference: the public functions walk the tree one after the other,
        // and each worker count below must give the same.
        auto validation = validate_distribution(*detection);
        auto files = collect_build_files(*detection);
        for (std::size_t workers : {1u, 2u, 8u}) {
            auto prepared = prepare_build_dir(tree->root(), std::nullopt, workers);
            // The unreadable tree takes this branch. The whole error text is compared, so the
            // findings must agree in their order and not only in their number.
            if (!validation) {
                ASSERT_FALSE(prepared) << workers;
                EXPECT_EQ(format_compiler_error(prepared.error()), format_compiler_error(validation.error()));
                continue;
            }
            ASSERT_TRUE(prepared) << workers << ": " << format_compiler_error(prepared.error());
            EXPECT_EQ(prepared->detection, *detection);
            EXPECT_EQ(prepared->validation_report, *validation);
            // Checked only here because collection is expected to fail on the unreadable tree,
            // whose walk contains a failure.
            ASSERT_TRUE(files);
            EXPECT_EQ(prepared->files, *files);
        }
    }
    // Validated once more because the results in the loop are gone by now; the text is searched
    // for each kind of finding.
    auto failed = validate_distribution(*detect_build_dir(unreadable.root()));
    ASSERT_FALSE(failed);
    const std::string text = format_compiler_error(failed.error());
    // One finding of each kind, each once.
    for (const std::string& finding : std::vector<std::string>{
             "Unsupported symbolic link detected at 'game/d3/deep/link.rpyc'", "File 'game/d5/ctl' is not readable",
             "Invalid or unsafe file path 'game/d7/aux.txt'", "collision detected at 'game/d9/",
             "Unreadable directory entry: cannot read '" + deep.unlisted().native() + "': File name too long"}) {
        auto at = text.find(finding);
        ASSERT_NE(at, std::string::npos) << finding;
        // Searches on from one past the first match, so a finding reported twice is caught. The
        // collision text is cut after game/d9/ because the order in which the folder lists f1 and
        // F1 is not fixed.
        EXPECT_EQ(text.find(finding, at + 1), std::string::npos) << finding;
    }
    EXPECT_EQ(text.find("Thumbs.db"), std::string::npos);
}

// What the compile command does, and what an installer then sees: every
// file of the build rebuilt from the published manifest and the chunk store
// alone, with the data key unwrapped from the manifest.
TEST_F(Compile, PublishedTreeRebuildsEveryPackagedFile) {
    BuildTree tree;
    complete_build(tree);
    const CompileOptions o = options(tree.root());
    auto compiled = compile_build_dir(o);
    ASSERT_TRUE(compiled) << compiled.error().message();
    auto published = publish_release(o.output_path, out_.path() / "r2-staging");
    ASSERT_TRUE(published) << format_compiler_error(published.error());
    EXPECT_EQ(published->package_root_hash_hex, format::digest_to_hex(compiled->write_summary.root_hash));

    // From here on keys, ids and chunks come from the published manifest; the compile result
    // serves only for the comparison below.
    auto block = format::parse_authentication_block_json(*base::read_text_file(published->manifest_path));
    ASSERT_TRUE(block);
    const format::ReleaseManifest& manifest = block->manifest;
    // Equality here shows that the manifest survives being written as JSON and parsed again.
    EXPECT_EQ(manifest, compiled->write_summary.manifest);
    ASSERT_TRUE(manifest.wrapped_dek);
    auto key = format::unwrap_dek(kek_, *manifest.wrapped_dek, manifest.game_id, manifest.release_id);
    ASSERT_TRUE(key);

    for (const auto& file : manifest.files) {
        std::string rebuilt;
        // A file's chunks are one consecutive run in the manifest's list: a first index of 2 with
        // a count of 3 reads chunks 2, 3 and 4. The order matters, since the pieces are simply
        // appended, and a count of 0 leaves the text empty.
        for (std::uint32_t i = file.first_chunk_index; i < file.first_chunk_index + file.chunk_count; ++i) {
            const auto& chunk = manifest.chunks[i];
            // Chunk files are named by the hash of the stored bytes, while the content id is a
            // separate value that is needed again for opening.
            auto stored = base::read_file(published->shared_chunk_dir / (chunk.stored_hash_hex + ".chunk"));
            ASSERT_TRUE(stored) << chunk.stored_hash_hex;
            // The fixed sizes are in bytes, so the content id has 64 hex digits and the nonce
            // below 48; 24 bytes is the nonce length of XChaCha20.
            const auto content_id = *base::from_hex_fixed<32>(chunk.content_id);
            const auto nonce = *base::from_hex_fixed<24>(chunk.nonce_hex);
            // The associated data must be built from the same ids, file, index and content id as
            // when the chunk was sealed. Authenticated decryption fails if any of them differs, so
            // a chunk cannot stand in for another.
            auto aad =
                format::chunk_aad(manifest.game_id, manifest.release_id, chunk.file_id, chunk.chunk_index, content_id);
            // The manifest stores compression and encryption as numbers, and 1 is turned into the
            // true that open_chunk is given. The uncompressed size and content id passed along
            // describe the plain chunk, not the stored file.
            auto plain = format::open_chunk(*stored, chunk.chunk_index, chunk.uncompressed_size, content_id,
                                            chunk.compression == 1, chunk.encryption == 1, nonce, &*key, aad);
            ASSERT_TRUE(plain) << plain.error().message();
            rebuilt += base::as_text(*plain);
        }
        EXPECT_EQ(rebuilt, *base::read_text_file(tree.at(file.path))) << file.path;
    }
}
