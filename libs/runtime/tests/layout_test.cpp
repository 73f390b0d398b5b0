/*
 * Pins down how ids become folder names and where each kind of runtime data lies below the root.
 * The path functions pass ids through the same conversion as path_safe_id, so different ids can
 * meet in one folder. The last test works on a real directory and checks that the user data
 * folders are made in order, with the first failure ending the work.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "quorvel/base/io.hpp"
#include "quorvel/runtime/layout.hpp"
#include "temp_dir.hpp"

using namespace quorvel::runtime;
namespace fs = std::filesystem;

// The unit is the character, not the byte: the two bytes C3 A9 form one character, so
// "caf\xC3\xA9" gives "caf_" with a single underscore.
TEST(Layout, SafeIdsKeepLettersDigitsAndHyphensOnePerCharacter) {
    const std::pair<std::string, std::string> cases[] = {
        {"my-game-2", "my-game-2"},
        {"Summer Story 1.2", "Summer_Story_1_2"},
        {"release_2024.06", "release_2024_06"},
        {"caf\xC3\xA9", "caf_"},
        {"../x", "___x"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "__"},  // two characters of three bytes each
        {"\xF0\x9F\x8E\xAE!", "__"},         // four bytes, then one
        {"Game", "Game"},                    // case is kept
        {"", ""},
        {"a\xFF"
         "b\xE2\x82",
         "a_b_"},  // ill-formed sequences count as one character each
        {"a/b\\c:d", "a_b_c_d"},
    };
    for (const auto& [id, safe] : cases) EXPECT_EQ(path_safe_id(id), safe) << id;
    // The explicit length matters: built from the bare literal, the string would end at the zero
    // byte and hold just "a".
    EXPECT_EQ(path_safe_id(std::string("a\0b", 3)), "a_b");
}

TEST(Layout, PathsUseTheSafeFormsSoLookAlikeIdsShareFolders) {
    const fs::path root = "/data/QuorvelRuntime";
    EXPECT_EQ(installation_dir(root, "a.b"), installation_dir(root, "a_b"));
    EXPECT_EQ(user_data_dir(root, "x y"), user_data_dir(root, "x_y"));
    EXPECT_NE(installation_dir(root, "Game"), installation_dir(root, "game"));

    EXPECT_EQ(user_data_dir(root, "Demo Game"), "/data/QuorvelRuntime/UserData/Demo_Game");
    EXPECT_EQ(installation_dir(root, "Demo Game"), "/data/QuorvelRuntime/Installations/Demo_Game");
    // Both ids are converted, "g.1" to "g_1" and "1.0 beta" to "1_0_beta". If a literal here
    // changes, data stored under the old name is no longer found.
    EXPECT_EQ(managed_release_dir(root, "g.1", "1.0 beta"),
              "/data/QuorvelRuntime/Installations/g_1/runtime/managed/1_0_beta");
    EXPECT_EQ(cached_container_path(root, "g.1", "1.0 beta"),
              "/data/QuorvelRuntime/Installations/g_1/containers/1_0_beta.qvl");
    // The suffix is added after the conversion, which is why its dots survive.
    EXPECT_EQ(cached_manifest_path(root, "g.1", "1.0 beta"),
              "/data/QuorvelRuntime/Installations/g_1/manifests/1_0_beta.manifest.json");
    EXPECT_EQ(installation_container_path(root, "g.1"), "/data/QuorvelRuntime/Installations/g_1/container.qvl");
    EXPECT_EQ(installation_state_path(root, "g.1"), "/data/QuorvelRuntime/Installations/g_1/state.json");
    EXPECT_EQ(sessions_dir(root), "/data/QuorvelRuntime/Sessions");
}

TEST(Layout, EnsureUserDataDirsCreatesTheFourFoldersAndStopsAtTheFirstFailure) {
    quorvel::testing::TempDir dir;
    auto made = ensure_user_data_dirs(dir.path(), "My Game");
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_EQ(*made, dir.path() / "UserData" / "My_Game");
    for (const char* name : {"saves", "persistent", "preferences", "logs"}) EXPECT_TRUE(fs::is_directory(*made / name));
    EXPECT_TRUE(ensure_user_data_dirs(dir.path(), "My Game"));  // all there already

    const fs::path other = dir.path() / "UserData" / "other";
    fs::create_directories(other);
    // A regular file named "saves" blocks the first folder, so "persistent" and "logs" must be
    // absent afterwards.
    ASSERT_TRUE(quorvel::base::write_file(other / "saves", quorvel::base::as_bytes("in the way")));
    auto failed = ensure_user_data_dirs(dir.path(), "other");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is<runtime_error::Io>());
    EXPECT_TRUE(failed.error().message().starts_with("I/O error: ")) << failed.error().message();
    EXPECT_FALSE(fs::exists(other / "persistent"));
    EXPECT_FALSE(fs::exists(other / "logs"));
}
