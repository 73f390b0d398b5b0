/*
 * Tests the two read-only commands: one reports the facts of a container file, the other detects
 * and validates a build folder. The Inspect fixture writes a real container into the harness's
 * scratch folder, optionally signed with the launcher's own key, and compares the answer with what
 * the writer returned. The validation tests build a small folder tree that passes, then add one
 * file to provoke a warning or an error. Key order is checked on the raw answer text, before
 * parsing.
 */
#include <gtest/gtest.h>

#include "build_tree.hpp"
#include "container_fixture.hpp"
#include "launcher_harness.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/json/document.hpp"
#include "quorvel/json/value.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::launcher;
using namespace quorvel::launcher::testing;
using compiler::testing::BuildTree;

namespace {

// Going through the JSON library escapes quotes and backslashes in the path. Its dump() throws on
// text that is not UTF-8, so paths given here must be valid UTF-8.
std::string path_args(std::string_view key, const fs::path& path) {
    nlohmann::json args = {{std::string(key), path.string()}};
    return args.dump();
}

class Inspect : public ::testing::Test {
protected:
    Inspect() : fixture_(harness_.scratch()) {}

    IpcResponse inspect(const fs::path& path) {
        return harness_.call("quorvel_inspect_qvl", path_args("qvlPath", path));
    }
    // Copies the key out and releases the lock on return. A guard kept in the test would block the
    // inspect command, which takes the same lock.
    base::Ed25519SigningKey local_key() {
        auto context = harness_.state().context().lock();
        return (*context)->signing_key;
    }

    const std::vector<quorvel::testing::FixtureFile> files_ = {
        {"Game.exe", "MZ", true, format::FileCategory::windows_executable},
        {"game/script.rpyc", quorvel::testing::compressible_text(3000)},
    };
    // Must stay declared before fixture_: members are initialised in declaration order, and
    // fixture_ is built from this harness's scratch folder.
    LauncherHarness harness_;
    quorvel::testing::ContainerFixture fixture_;
};

TEST_F(Inspect, AnswersTheContainersFactsWithSortedKeys) {
    const auto key = local_key();
    // The options hold only a pointer, so key has to live until write() has signed the container.
    fixture_.options().signing_key = &key;
    auto written = fixture_.write(files_);
    ASSERT_TRUE(written) << written.error().message();

    IpcResponse answer = inspect(fixture_.path());
    const std::string text = json_of(answer);
    // Order has to be checked on the text: the parsed object sorts its keys itself and would hide
    // a different order.
    EXPECT_TRUE(text.starts_with(R"({"chunk_count":)")) << text;
    auto value = parsed(answer);
    EXPECT_EQ(value["chunk_count"], written->manifest.chunk_count);
    EXPECT_EQ(value["file_count"], 2);
    EXPECT_EQ(value["file_len"], written->container_bytes);
    EXPECT_EQ(value["package_root_hash_hex"], format::digest_to_hex(written->root_hash));
    EXPECT_EQ(value["signature_valid"], true);
    EXPECT_EQ(value["metadata"]["game_id"], "game-1");
    EXPECT_EQ(value["metadata"]["encryption"], "xchacha20-poly1305");
    EXPECT_EQ(value["metadata"]["wrapped_dek"]["key_version"], "kek-local-v1");
    // Six keys: the five top-level values above and metadata. A field added to the answer fails
    // here until the test is extended.
    EXPECT_EQ(value.size(), 6u);
}

TEST_F(Inspect, SignatureOfAnotherKeyHoldsOnItsOwn) {
    ASSERT_TRUE(fixture_.write(files_));  // the fixture's own key
    // signature_valid says that the signature matches the signer named in the container, not that
    // the signer is this launcher. Installing asks for more and refuses such a container.
    EXPECT_EQ(parsed(inspect(fixture_.path()))["signature_valid"], true);
}

TEST_F(Inspect, ContainerWithoutAuthenticationIsNotValidButInspects) {
    ASSERT_TRUE(fixture_.write(files_));
    // Empty the authentication range of the extension header (its size: bytes 120 to 127).
    auto bytes = *base::read_file(fixture_.path());
    // The end iterator is exclusive, so exactly eight bytes, 120 to 127, become zero. The file
    // keeps its length and the other bytes stay as written.
    std::fill(bytes.begin() + 120, bytes.begin() + 128, 0);
    ASSERT_TRUE(base::write_file(fixture_.path(), bytes));

    auto value = parsed(inspect(fixture_.path()));
    EXPECT_EQ(value["signature_valid"], false);
    EXPECT_EQ(value["file_count"], 2);
}

TEST_F(Inspect, ContainerThatCannotBeOpenedIsItsFormatText) {
    EXPECT_EQ(error_of(inspect(harness_.scratch() / "missing.qvl")),
              "I/O error: No such file or directory (os error 2)");
    const fs::path junk = harness_.scratch() / "junk.qvl";
    // The letter x is byte 0x78, which is why the error shows 78 four times.
    ASSERT_TRUE(base::write_file(junk, base::as_bytes(std::string(200, 'x'))));
    EXPECT_EQ(error_of(inspect(junk)), "Invalid magic bytes: expected 'QVL1' (51 56 4C 31), got [78, 78, 78, 78]");
}

// The smallest Windows build that passes every rule.
BuildTree& complete_build(BuildTree& tree) {
    // file() hands back the tree, so callers can chain further files onto the complete build.
    return tree.file("Game.exe", "MZ")
        .file("game/script.rpyc", "rpyc")
        .file("renpy/__init__.py", "version_tuple = (8, 1, 3, vc_version)")
        .file("lib/py3-windows-x86_64/python39.dll", "MZ");
}

TEST(ValidateDir, AnswersDetectionAndValidationWithSortedKeys) {
    LauncherHarness harness;
    BuildTree tree;
    complete_build(tree).file("Launcher.exe", "MZ");  // a second entry point: a warning only
    IpcResponse answer = harness.call("quorvel_validate_dir", path_args("inputDir", tree.root()));
    EXPECT_TRUE(json_of(answer).starts_with(R"({"detected":{)")) << json_of(answer);
    auto value = parsed(answer);
    EXPECT_EQ(value["detected"]["renpy_version"], "8.1.3");
    EXPECT_EQ(value["detected"]["selected_entry_point"], "Game.exe");
    EXPECT_EQ(value["validation"]["passed"], true);
    // Fatal, because the next lines index the first issue. The issue is a warning, so passed stays
    // true beside it.
    ASSERT_EQ(value["validation"]["issues"].size(), 1u);
    EXPECT_EQ(value["validation"]["issues"][0]["code"], "QVL-1012");
    EXPECT_EQ(value["validation"]["issues"][0]["severity"], "warning");
}

TEST(ValidateDir, FailuresAreThePackagersTexts) {
    LauncherHarness harness;
    BuildTree tree;
    // CON is a reserved device name on Windows, and an extension does not lift the reservation.
    complete_build(tree).file("game/CON.rpyc");
    const std::string failed = error_of(harness.call("quorvel_validate_dir", path_args("inputDir", tree.root())));
    EXPECT_TRUE(failed.starts_with("BUILD VALIDATION FAILED\n\n")) << failed;
    EXPECT_NE(failed.find("Error QVL-1008:"), std::string::npos) << failed;

    // This path exists but is a file, and it gets the same text as a folder that is missing.
    const fs::path file = tree.at("Game.exe");
    EXPECT_EQ(error_of(harness.call("quorvel_validate_dir", path_args("inputDir", file))),
              fmt::format("Input build directory does not exist or is not a directory: '{}'", file.string()));
}

}  // namespace
