/*
 * Checks how the files of a build folder are chosen and labelled for packaging. Two table tests
 * call the path filter and the classifier directly, the first on path text alone, the second with
 * a small tree on disk for the cases that content decides. The collection tests make a temporary
 * tree, run detection on it and hand the report to collect_build_files, then compare paths, order
 * and categories. Detection has to come first, since collection takes its root from the report.
 */
#include <gtest/gtest.h>

#include "build_tree.hpp"
#include "quorvel/compiler/collection.hpp"
#include "quorvel/compiler/detection.hpp"

namespace fs = std::filesystem;
using namespace quorvel::compiler;
using quorvel::compiler::testing::BuildTree;
using quorvel::format::CollectedFile;
using quorvel::format::FileCategory;

namespace {

// The literal is split after \x7F because a hex escape takes in every hex digit that follows it,
// and the E of ELF is one. The view measures its length up to the first NUL, so it holds seven
// bytes and the closing \x00 is not among them.
constexpr std::string_view kElf =
    "\x7F"
    "ELF\x02\x01\x01\x00";

// Throws instead of asserting, because gtest's ASSERT macros need a function that returns void;
// the exception fails the calling test and carries the detection error's text. The move takes the
// report out of the local result without a copy.
DetectionReport detect(const fs::path& root) {
    auto report = detect_build_dir(root);
    if (!report) throw std::runtime_error(report.error().message());
    return std::move(*report);
}

}  // namespace

// Neighbouring rows mark where a rule stops: saves/x is left out at the top but foo/saves/x is
// kept, while game/saves is matched below foo as well. A log name counts at the top only, so
// game/log.txt stays. The rows in mixed case show that case is ignored.
TEST(IsExcludedBuildPath, LeavesOutLeftoversSavesAndTopLevelLogs) {
    struct Case {
        const char* path;
        bool excluded;
    } cases[] = {
        {"Thumbs.db", true},
        {"game/images/thumbs.DB", true},
        {".DS_Store", true},
        {"game/.ds_store", true},
        {"desktop.ini", true},
        {"a/b/Desktop.ini", true},
        {"__MACOSX/._x", true},
        {"game/__macosx/x", true},
        {"__macosx", false},  // the name alone is no folder prefix
        {"game/saves/1-1-LT1.save", true},
        {"GAME/SAVES/x", true},
        {"foo/game/saves/x", true},
        {"saves/persistent", true},
        {"saves/x", true},
        {"foo/saves/x", false},
        {"game/persistent", true},
        {"game/persistent.bak", false},
        {"anything.SAVE", true},
        {"log.txt", true},
        {"ERRORS.TXT", true},
        {"traceback.txt", true},
        {"game/log.txt", false},
        {"game/traceback.txt", false},
        {"game/script.rpyc", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_excluded_build_path(c.path), c.excluded) << c.path;
}

TEST(ClassifyBuildFile, ByBundleThenExtensionThenMagicThenFolder) {
    BuildTree tree;
    // Table rows without a file here are settled by their path or, like lib/missing, have nothing
    // to read. The three bytes of lib/tiny are shorter than the four-byte ELF magic, so its folder
    // decides. The dot of my.assets/blob belongs to the folder and must not be taken for an
    // extension.
    tree.file("lib/py3-linux-x86_64/MyGame", kElf)
        .file("lib/py3-linux-x86_64/data", "not elf")
        .file("lib/tiny",
              "\x7F"
              "EL")
        .file("top-elf", kElf)
        .file("top-plain", "text")
        .file("my.assets/blob", kElf)
        .file("renpy/blob", "x")
        .file("notes.png", kElf);
    struct Case {
        const char* path;
        FileCategory category;
        bool executable;
    } cases[] = {
        {"Game.app/Contents/MacOS/Game", FileCategory::macos_bundle_file, true},
        {"Game.app/Contents/Resources/autorun/game/script.rpyc", FileCategory::macos_bundle_file, false},
        {"GAME.EXE", FileCategory::windows_executable, true},
        {"Game.sh", FileCategory::linux_executable, true},
        {"lib/libpython3.9.so", FileCategory::python_library, true},
        {"lib/py3-windows-x86_64/python39.dll", FileCategory::python_library, true},
        {"lib/libfoo.dylib", FileCategory::python_library, true},
        {"lib/python3.9/os.py", FileCategory::python_library, false},
        {"lib/x.pyc", FileCategory::python_library, false},
        {"lib/x.pyo", FileCategory::python_library, false},
        {"lib/x.pyd", FileCategory::python_library, false},
        {"game/archive.rpa", FileCategory::rpa_archive, false},
        {"renpy/common/00action.rpy", FileCategory::rpyc_script, false},
        {"game/script.rpyc", FileCategory::rpyc_script, false},
        {"game/screens.rpym", FileCategory::rpyc_script, false},
        {"game/cache/bytecode.rpyb", FileCategory::rpyc_script, false},
        {"game/x.rpymc", FileCategory::rpyc_script, false},
        {"game/images/bg.WEBP", FileCategory::asset_data, false},
        {"game/audio/theme.opus", FileCategory::asset_data, false},
        {"game/fonts/ui.woff2", FileCategory::asset_data, false},
        {"game/movie.ogv", FileCategory::asset_data, false},
        {"game/options.yaml", FileCategory::configuration, false},
        {"game/settings.toml", FileCategory::configuration, false},
        {"README.txt", FileCategory::configuration, false},
        {"notes.png", FileCategory::asset_data, false},            // the table comes before the magic
        {"lib/libfoo.so.1", FileCategory::python_library, false},  // extension "1": by folder
        {"lib/py3-linux-x86_64/MyGame", FileCategory::linux_executable, true},
        {"lib/py3-linux-x86_64/data", FileCategory::python_library, false},
        {"lib/tiny", FileCategory::python_library, false},
        {"lib/missing", FileCategory::python_library, false},
        {"top-elf", FileCategory::linux_executable, true},
        {"top-plain", FileCategory::other, false},
        {"my.assets/blob", FileCategory::linux_executable, true},
        {"renpy/blob", FileCategory::python_library, false},
        {"game/archive.zip", FileCategory::other, false},
    };
    for (const auto& c : cases) {
        auto got = classify_build_file(c.path, tree.at(c.path));
        EXPECT_EQ(got, (FileClassification{c.category, c.executable})) << c.path;
    }
}

TEST(CollectBuildFiles, TakesTheKeptRegularFilesSortedByTheirBytes) {
    BuildTree outside;
    outside.file("shared.png");
    BuildTree tree;
    // The FIFO comes after files in game/ because fifo(), unlike file() and symlink(), makes no
    // parent folders. The link points to a real file in the second tree, so it is left out for
    // being a link and not for a missing target.
    tree.file("a.txt")
        .file("B.txt")
        .file("Game.exe", "MZ")
        .file("game/script.rpyc")
        .file("game/saves/1-1-LT1.save")
        .file("game/ab")
        .file("game/a/b")
        .file("log.txt")
        .file("Thumbs.db")
        .folder("game/empty")
        .symlink("game/linked.png", outside.at("shared.png"))
        .fifo("game/pipe")
        .file("lib/py3-linux-x86_64/MyGame", kElf);

    auto files = collect_build_files(detect(tree.root()));
    ASSERT_TRUE(files) << files.error().message();
    // Byte order puts upper case first (B is 0x42, G is 0x47, a is 0x61), and game/a/b goes before
    // game/ab because '/' is 0x2F and b is 0x62. The vectors are compared element by element, so a
    // change of order fails the test too.
    std::vector<CollectedFile> expected = {
        {"B.txt", tree.at("B.txt"), FileCategory::configuration, false},
        {"Game.exe", tree.at("Game.exe"), FileCategory::windows_executable, true},
        {"a.txt", tree.at("a.txt"), FileCategory::configuration, false},
        {"game/a/b", tree.at("game/a/b"), FileCategory::other, false},
        {"game/ab", tree.at("game/ab"), FileCategory::other, false},
        {"game/script.rpyc", tree.at("game/script.rpyc"), FileCategory::rpyc_script, false},
        {"lib/py3-linux-x86_64/MyGame", tree.at("lib/py3-linux-x86_64/MyGame"), FileCategory::linux_executable, true},
    };
    EXPECT_EQ(*files, expected);
}

TEST(CollectBuildFiles, CollectsBelowTheEffectiveRootAndLeavesPathsToTheWriter) {
    BuildTree tree;
    // Everything but .DS_Store lies below one wrapper folder, and the expected paths lack that
    // folder's name: the leftover beside it does not keep detection from stepping inside.
    // renpy/aux.py is collected although validation refuses a file named aux.
    tree.file("MyGame-1.0-mac/MyGame.app/Contents/MacOS/MyGame", kElf)
        .file("MyGame-1.0-mac/MyGame.app/Contents/Resources/autorun/game/script.rpyc")
        .file("MyGame-1.0-mac/renpy/aux.py")
        .file(".DS_Store");
    auto files = collect_build_files(detect(tree.root()));
    ASSERT_TRUE(files);
    std::vector<std::string> paths;
    for (const auto& file : *files) paths.push_back(file.relative_path);
    EXPECT_EQ(paths,
              (std::vector<std::string>{"MyGame.app/Contents/MacOS/MyGame",
                                        "MyGame.app/Contents/Resources/autorun/game/script.rpyc", "renpy/aux.py"}));
    EXPECT_EQ((*files)[0].category, FileCategory::macos_bundle_file);
    EXPECT_TRUE((*files)[0].executable);
}

TEST(CollectBuildFiles, ANameThatIsNotUtf8KeepsItsBytesInTheAbsolutePathOnly) {
    BuildTree tree;
    tree.file("game/caf\xE9.png", "x");
    auto files = collect_build_files(detect(tree.root()));
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 1u);
    // The lone byte E9 is not valid UTF-8, so the relative path carries U+FFFD in its place, which
    // is EF BF BD in UTF-8. The absolute path must keep E9, or it would no longer name the file on
    // disk.
    EXPECT_EQ((*files)[0].relative_path, "game/caf\xEF\xBF\xBD.png");
    EXPECT_EQ((*files)[0].absolute_path, tree.at("game/caf\xE9.png"));
    EXPECT_TRUE(fs::is_regular_file((*files)[0].absolute_path));
}

TEST(CollectBuildFiles, AWalkFailureEndsCollection) {
    BuildTree tree;
    tree.file("game/script.rpyc");
    // The report is taken while the folder still exists. Removing the folder afterwards makes the
    // walk's first stat of the root fail, so the error comes from collection and not from
    // detection.
    DetectionReport report = detect(tree.root());
    fs::remove_all(tree.root());
    auto files = collect_build_files(report);
    // This must stop the test on success, because error() may not be read from a result that holds
    // a value.
    ASSERT_FALSE(files);
    EXPECT_TRUE(files.error().is<compiler_error::Walk>());
    EXPECT_EQ(format_compiler_error(files.error()), "Directory walk error: cannot read '" + tree.root().native() +
                                                        "': No such file or directory (os error 2)");
}
