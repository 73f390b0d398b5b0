/*
 * Compiles a small made-up Ren'Py build through the launcher harness and checks the answer against
 * what lies on disk: the container, the published manifest and the stored chunks. The fixture owns
 * a harness with its data folder and a build tree that each test fills before compiling. Most
 * checks compare two independent views of one result, such as the answer and the file it names.
 * One test calls the compile job directly so that it can run under a file size limit. The
 * remaining tests cover refused builds, bad arguments and a blocked output folder.
 */
#include <gtest/gtest.h>

#include <optional>

#include "build_tree.hpp"
#include "container_fixture.hpp"
#include "cut_short.hpp"
#include "launcher_harness.hpp"
#include "quorvel/base/hex.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/base/sha256.hpp"
#include "quorvel/format/reader.hpp"
#include "quorvel/json/document.hpp"
#include "quorvel/json/value.hpp"
#include "quorvel/launcher/compile.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::launcher;
using namespace quorvel::launcher::testing;
using compiler::testing::BuildTree;

namespace {

// A Windows build that passes every rule, with files of several chunks.
BuildTree& windows_build(BuildTree& tree) {
    // Returns the same tree, so a test can chain further files onto a valid build and spoil it in
    // one place.
    return tree.file("Game.exe", "MZ")
        .file("game/script.rpyc", quorvel::testing::compressible_text(20000))
        .file("game/images.rpa", quorvel::testing::noise(9000))
        .file("renpy/__init__.py", "version_tuple = (8, 1, 3, vc_version)")
        .file("lib/py3-windows-x86_64/python39.dll", "MZ");
}

// Without a game name the key is left out; a JSON null is sent as null. Any JSON value is
// accepted, so a test can send a wrong type.
std::string compile_args(const fs::path& input, std::string_view game, std::string_view release,
                         std::optional<nlohmann::json> game_name = std::nullopt) {
    nlohmann::json args = {{"inputDir", input.string()}, {"gameId", game}, {"releaseId", release}};
    if (game_name) args["gameName"] = *game_name;
    return args.dump();
}

class Compile : public ::testing::Test {
protected:
    IpcResponse compile(std::string_view game, std::string_view release,
                        std::optional<nlohmann::json> game_name = std::nullopt) {
        return harness_.call("quorvel_compile_renpy_dir", compile_args(tree_.root(), game, release, game_name));
    }
    fs::path packages() const { return harness_.data_root() / "compiled-packages"; }
    fs::path store() const { return harness_.data_root() / "r2-staging" / "shared-chunks"; }
    base::Ed25519PublicKey local_key() {
        // The lock is held until the key has been copied into the return value.
        auto context = harness_.state().context().lock();
        return (*context)->verifying_key;
    }

    LauncherHarness harness_;
    BuildTree tree_;
};

TEST_F(Compile, PackagesPublishesAndAnswersTheRelease) {
    windows_build(tree_);
    IpcResponse answer = compile("moon-garden", "1.0 beta");
    // Checked on the raw text, where the order of the keys is still the order in which they were
    // sent.
    ASSERT_TRUE(json_of(answer).starts_with(R"({"qvl_path":)")) << ::testing::PrintToString(answer);
    auto result = parsed(answer);

    // In file names the dot and the space of "1.0 beta" each become an underscore while the hyphen
    // of "moon-garden" stays; one more underscore joins the two ids.
    const fs::path container = packages() / "moon-garden_1_0_beta.qvl";
    const fs::path manifest = harness_.data_root() / "r2-staging/games/moon-garden/releases/1_0_beta/manifest.json";
    EXPECT_EQ(result["qvl_path"], container.string());
    EXPECT_EQ(result["manifest_path"], manifest.string());
    EXPECT_EQ(result["container_bytes"], fs::file_size(container));
    EXPECT_EQ(result["file_count"], 5);
    EXPECT_EQ(result["entry_point"], "Game.exe");
    // Taken from the first three numbers of version_tuple; the fourth element is a name, not a
    // number.
    EXPECT_EQ(result["renpy_version"], "8.1.3");
    EXPECT_EQ(result["platform"], "windows-x86_64");
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items()) keys.push_back(key);
    // The count makes a field that is added or dropped fail the test, even one that is not
    // compared by name.
    EXPECT_EQ(keys.size(), 11u);

    // The envelope is the published file, read back; the ids are unchanged in it.
    const auto& envelope = result["signed_manifest_envelope"];
    EXPECT_EQ(envelope, *json::read_document<nlohmann::json>(*base::read_file(manifest)));
    EXPECT_EQ(envelope["signer_public_key_hex"], base::to_hex(local_key()));
    EXPECT_EQ(envelope["manifest"]["game_id"], "moon-garden");
    EXPECT_EQ(envelope["manifest"]["release_id"], "1.0 beta");
    EXPECT_EQ(envelope["manifest"]["game_name"], "Game");  // detected
    EXPECT_EQ(envelope["manifest"]["wrapped_dek"]["key_version"], "kek-local-v1");
    EXPECT_EQ(envelope["manifest"]["package_root_hash_hex"], result["package_root_hash_hex"]);
    EXPECT_EQ(envelope["manifest"]["chunk_count"], result["chunk_count"]);
    EXPECT_GT(result["chunk_count"].get<int>(), 0);

    // Signed by the local key, and every stored chunk can be read back for upload.
    auto reader = format::open_container(container);
    ASSERT_TRUE(reader) << reader.error().message();
    EXPECT_TRUE(format::verify_container_authentication(*reader, local_key()));
    // 4 MiB, that is 4 * 1024 * 1024 bytes.
    EXPECT_EQ(reader->metadata.chunk_size, 4194304u);
    // The manifest names each chunk by the SHA-256 of its stored bytes, so hashing what the read
    // command returns must give the name back.
    for (const auto& chunk : envelope["manifest"]["chunks"]) {
        const std::string hash = chunk["stored_hash_hex"];
        IpcResponse bytes = harness_.call("quorvel_read_staged_chunk", nlohmann::json{{"storedHashHex", hash}}.dump());
        ASSERT_EQ(bytes.kind, IpcResponse::Kind::bytes) << ::testing::PrintToString(bytes);
        EXPECT_EQ(base::to_hex(base::sha256(bytes.bytes)), hash);
    }
}

TEST_F(Compile, SecondCompileReplacesContainerAndManifestAndKeepsStoredChunks) {
    windows_build(tree_);
    auto first = parsed(compile("g1", "r1", "Moonlit Garden"));
    ASSERT_TRUE(first.contains("qvl_path")) << first;
    EXPECT_EQ(first["signed_manifest_envelope"]["manifest"]["game_name"], "Moonlit Garden");
    // Contents are kept from before the second compile, to show afterwards that it left these
    // files alone.
    std::map<fs::path, std::string> stored;
    for (const auto& entry : fs::directory_iterator(store()))
        stored[entry.path()] = *base::read_text_file(entry.path());

    // A null game name counts as none given, so the detected name "Game" replaces "Moonlit Garden"
    // below.
    auto second = parsed(compile("g1", "r1", nullptr));
    ASSERT_TRUE(second.contains("qvl_path")) << second;
    EXPECT_EQ(second["qvl_path"], first["qvl_path"]);
    // A fresh data key for every compile: another container, another manifest.
    EXPECT_NE(second["package_root_hash_hex"], first["package_root_hash_hex"]);
    EXPECT_EQ(second["container_bytes"], fs::file_size(packages() / "g1_r1.qvl"));
    EXPECT_EQ(second["signed_manifest_envelope"]["manifest"]["game_name"], "Game");
    EXPECT_EQ(*json::read_document<nlohmann::json>(*base::read_file(second["manifest_path"].get<std::string>())),
              second["signed_manifest_envelope"]);
    // Chunks of the first compile stay byte for byte, though the manifest that listed them has
    // been replaced.
    for (const auto& [path, content] : stored) EXPECT_EQ(base::read_text_file(path), content) << path;
}

TEST_F(Compile, ACompileCutShortKeepsTheEarlierContainer) {
    windows_build(tree_);
    ASSERT_TRUE(parsed(compile("g1", "r1")).contains("qvl_path"));
    const fs::path container = packages() / "g1_r1.qvl";
    const base::Bytes before = *base::read_file(container);

    // Built inside a lambda so that the context lock is released before the job runs. The job
    // input takes its keys from the harness context, as the local key check above does.
    CompileJobInput input = [&] {
        auto context = harness_.state().context().lock();
        return CompileJobInput{.input_dir = tree_.root().string(),
                               .game_id = "g1",
                               .release_id = "r1",
                               .game_name = std::nullopt,
                               .data_root = harness_.data_root(),
                               .signing_key = (*context)->signing_key,
                               .kek = (*context)->kek,
                               .key_version = (*context)->key_version};
    }();
    // The new container may not grow past half the size of the old one.
    auto cut =
        quorvel::testing::run_with_file_size_limit(before.size() / 2, [&] { return compile_job(input).has_value(); });
    // False means the job ran and failed; an empty optional, no result at all, would not match.
    ASSERT_EQ(cut, std::optional<bool>(false));
    EXPECT_EQ(*base::read_file(container), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(packages()), {}), 1);  // no temporary file left

    // The same input succeeds without the limit, so the input itself was not the cause of the
    // failure.
    auto whole = compile_job(input);
    ASSERT_TRUE(whole) << whole.error();
    // A fresh data key makes the container differ even though the build is unchanged.
    EXPECT_NE(*base::read_file(container), before);
    EXPECT_EQ(whole->container_bytes, fs::file_size(container));
}

TEST_F(Compile, BuildThatFailsValidationWritesNoContainer) {
    // CON is reserved on Windows with an extension as well, so this one file makes an otherwise
    // valid build fail.
    windows_build(tree_).file("game/CON.rpyc");
    const std::string failed = error_of(compile("g1", "r1"));
    EXPECT_TRUE(failed.starts_with("BUILD VALIDATION FAILED\n\n")) << failed;
    EXPECT_NE(failed.find("Windows reserved device name 'CON.rpyc'"), std::string::npos) << failed;
    EXPECT_FALSE(fs::exists(packages() / "g1_r1.qvl"));
    // Validation comes before packaging: not even the chunk store has been created.
    EXPECT_FALSE(fs::exists(store()));

    EXPECT_EQ(error_of(harness_.call("quorvel_compile_renpy_dir", compile_args(tree_.root() / "missing", "g1", "r1"))),
              fmt::format("Input build directory does not exist or is not a directory: '{}'",
                          (tree_.root() / "missing").string()));
}

TEST_F(Compile, ArgumentsAreReadInOrder) {
    // releaseId is missing here too, but the first argument in reading order is the one reported.
    EXPECT_EQ(error_of(harness_.call("quorvel_compile_renpy_dir", R"({"gameId":"g"})")),
              "invalid args `inputDir` for command `quorvel_compile_renpy_dir`: command quorvel_compile_renpy_dir "
              "missing required key inputDir");
    EXPECT_EQ(error_of(harness_.call("quorvel_compile_renpy_dir", R"({"inputDir":"/x","gameId":"g"})")),
              "invalid args `releaseId` for command `quorvel_compile_renpy_dir`: command quorvel_compile_renpy_dir "
              "missing required key releaseId");
    // The wrong type of the optional name is reported, not the state of the input folder:
    // arguments are read before the disk is looked at.
    EXPECT_EQ(error_of(harness_.call("quorvel_compile_renpy_dir", compile_args("/x", "g", "r", 5))),
              "invalid args `gameName` for command `quorvel_compile_renpy_dir`: invalid type: integer `5`, expected "
              "a string");
}

TEST_F(Compile, PackagesFolderThatCannotBeMadeIsTheSystemText) {
    windows_build(tree_);
    // A plain file where the packages folder belongs makes creating the container fail with
    // ENOTDIR, number 20 on Linux, although the build itself is valid.
    ASSERT_TRUE(base::write_file(packages(), base::as_bytes("a file")));
    EXPECT_EQ(error_of(compile("g1", "r1")), "Not a directory (os error 20)");
}

}  // namespace
