/*
 * Checks how the data root is chosen from the working folder, XDG_DATA_HOME and HOME, and which
 * paths lie below it. The order is an existing portable folder, then XDG_DATA_HOME, then HOME,
 * then the portable path even though it does not exist yet. The environment is passed in as a
 * value, so the tests never touch the variables of the process.
 */
#include <gtest/gtest.h>

#include "quorvel/base/io.hpp"
#include "quorvel/launcher/data_root.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quorvel::launcher;

namespace {

class DataRoot : public ::testing::Test {
protected:
    StartupEnvironment environment(std::optional<std::string> xdg, std::optional<std::string> home) const {
        return {work_.path(), std::move(xdg), std::move(home)};
    }
    fs::path portable() const { return work_.path() / ".quorvel-local"; }

    // A new empty folder for each test, so the portable folder exists only where a test creates
    // it.
    quorvel::testing::TempDir work_;
};

TEST_F(DataRoot, PortableFolderWinsOverEveryVariable) {
    fs::create_directory(portable());
    EXPECT_EQ(choose_data_root(environment("/srv/data", "/home/ann")), portable());
    EXPECT_EQ(choose_data_root(environment(std::nullopt, std::nullopt)), portable());
}

TEST_F(DataRoot, FileNamedLikeThePortableFolderDoesNotSelectIt) {
    // Same name, but a regular file: the choice asks for a folder, not just for something at that
    // path.
    ASSERT_TRUE(quorvel::base::write_file(portable(), quorvel::base::as_bytes("not a folder")));
    EXPECT_EQ(choose_data_root(environment("/srv/data", std::nullopt)), fs::path("/srv/data/Quorvel"));
}

TEST_F(DataRoot, PerUserFolderFollowsTheBaseDirectoryConvention) {
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        fs::path expected;  // relative paths: below the working folder
    };
    // The byte 0xFF occurs in no UTF-8 text, so this value is passed over like an unset one and
    // the choice moves on to HOME.
    const std::string not_utf8 = "/srv/\xff";
    const Case cases[] = {
        {"/srv/data", "/home/ann", "/srv/data/Quorvel"},
        {std::nullopt, "/home/ann", "/home/ann/.local/share/Quorvel"},
        {"", "/home/ann", "/home/ann/.local/share/Quorvel"},        // empty: not a setting
        {"data", "/home/ann", "/home/ann/.local/share/Quorvel"},    // relative: not a setting
        {not_utf8, "/home/ann", "/home/ann/.local/share/Quorvel"},  // not text
        {std::nullopt, std::nullopt, ".quorvel-local"},             // nothing: the portable path anyway
        {std::nullopt, "", ".quorvel-local"},
        {not_utf8, "/home/\xfe", ".quorvel-local"},
    };
    for (const auto& c : cases) {
        // The table is built without knowing the temporary folder, so ".quorvel-local" is
        // completed here to the one below work_, while "/srv/data/Quorvel" stays as it is.
        const fs::path expected = c.expected.is_absolute() ? c.expected : work_.path() / c.expected;
        EXPECT_EQ(choose_data_root(environment(c.xdg, c.home)), expected)
            << "XDG_DATA_HOME=" << c.xdg.value_or("<unset>") << " HOME=" << c.home.value_or("<unset>");
    }
}

TEST_F(DataRoot, UnreadableWorkingFolderStandsAsTheCurrentFolder) {
    // The first member is the working folder; with it unknown the result is a path relative to
    // ".".
    StartupEnvironment unknown{std::nullopt, std::nullopt, std::nullopt};
    // The tests never run with a ".quorvel-local" folder in their current folder.
    EXPECT_EQ(choose_data_root(unknown), fs::path("./.quorvel-local"));
    // HOME needs no working folder, so it still decides here.
    unknown.home = "/home/ann";
    EXPECT_EQ(choose_data_root(unknown), fs::path("/home/ann/.local/share/Quorvel"));
}

// These names are a contract with data already on disk: changing one would leave existing keys,
// chunks and packages unfound.
TEST(DataRootLayout, PathsBelowTheDataRoot) {
    const fs::path root = "/d";
    EXPECT_EQ(runtime_root_of(root), fs::path("/d/QuorvelRuntime"));
    EXPECT_EQ(key_bundle_path(root), fs::path("/d/local-platform-keys.json"));
    EXPECT_EQ(shared_chunk_dir(root), fs::path("/d/r2-staging/shared-chunks"));
    EXPECT_EQ(publishing_root(root), fs::path("/d/r2-staging"));
    EXPECT_EQ(compiled_packages_dir(root), fs::path("/d/compiled-packages"));
}

}  // namespace
