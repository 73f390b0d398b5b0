/*
 * Builds small fake game exports on disk with BuildTree, runs detect_build_dir on them and
 * compares the DetectionReport with what the file names, folders and contents imply. Tests that
 * expect success go through the detect helper, which turns a failed detection into an exception;
 * the failure test calls detect_build_dir directly to look at the error. Where cases need
 * different files, each loop pass declares its own BuildTree. Directory order is not fixed, so
 * checks that could depend on it compare sets or derive their expectation from walk_order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "build_tree.hpp"
#include "printing.hpp"
#include "quorvel/compiler/detection.hpp"

namespace fs = std::filesystem;
using namespace quorvel::compiler;
using quorvel::compiler::testing::BuildTree;
using Texts = std::vector<std::string>;

namespace {

// Unwraps the result for tests that expect success. A failed detection throws with the error's
// message, which GoogleTest reports as a failure of the running test, so callers use the report
// unchecked. Leaving platform out means no override; passing an empty text is an override and
// gives a different result.
DetectionReport detect(const fs::path& input, std::optional<std::string_view> platform = std::nullopt) {
    auto report = detect_build_dir(input, platform);
    if (!report) throw std::runtime_error(report.error().message());
    return std::move(*report);
}

// For lists whose order depends on the directory walk. A set also swallows duplicates, so a test
// that cares about them has to check the size separately.
std::set<std::string> as_set(const Texts& texts) { return {texts.begin(), texts.end()}; }

// The literal is split after \x7F because a hex escape takes in every hex digit that follows, and
// the E of ELF is one. The view's length is found by looking for the terminator, so a zero byte
// inside would cut it short; here it is seven bytes.
constexpr std::string_view kElf =
    "\x7F"
    "ELF\x02\x01\x01";

// A Windows export as the engine's distribution builder lays it out.
void windows_build(BuildTree& tree, std::string_view prefix = "") {
    // The prefix is joined to each path as plain text, so a caller that wants a sub-folder has to
    // pass the trailing slash too.
    std::string p(prefix);
    // The asInvoker level keeps requires_admin_manifest false even though the file does hold a
    // requestedExecutionLevel element.
    tree.file(p + "MyGame.exe", "MZ\x90 <requestedExecutionLevel level=\"asInvoker\"/>")
        .file(p + "MyGame.py", "import renpy")
        .file(p + "game/script.rpyc", "rpyc")
        .file(p + "game/archive.rpa", "RPA-3.0")
        .file(p + "renpy/__init__.py", "# engine\nversion_tuple = (8, 1, 3, vc_version)\n")
        .file(p + "lib/py3-windows-x86_64/python39.dll", "MZ")
        .file(p + "lib/py3-windows-x86_64/pythonw.exe", "MZ");
}

}  // namespace

// Compares the whole record, so a change in any one field fails here. The engine version is made
// of the numbers in version_tuple, with the word vc_version dropped, and 3.9 comes from the name
// python39.dll. The pythonw.exe beside that DLL is neither a candidate, being below the top level,
// nor a native library.
TEST(DetectBuildDir, AWindowsExport) {
    BuildTree tree;
    windows_build(tree);
    DetectionReport expected{
        .effective_root = tree.root(),
        .game_name_guess = "MyGame",
        .renpy_version = "8.1.3",
        .python_version = "3.9",
        .detected_platforms = {"windows-x86_64"},
        .primary_platform = "windows-x86_64",
        .architecture = "x86_64",
        .candidate_entry_points = {"MyGame.exe"},
        .selected_entry_point = "MyGame.exe",
        .has_renpy_dir = true,
        .has_game_dir = true,
        .has_lib_dir = true,
        .rpa_archives = {"game/archive.rpa"},
        .rpyc_count = 1,
        .native_libraries = {"lib/py3-windows-x86_64/python39.dll"},
        .requires_admin_manifest = false,
    };
    EXPECT_EQ(detect(tree.root()), expected);
}

// rpyc_count takes in plain .rpy sources too: script.rpy and 00action.rpy make the 2, with no
// .rpyc in the tree. Python 2.7 follows from the py2 folder, and the ELF program under lib is not
// offered as an entry point beside MyGame.sh.
TEST(DetectBuildDir, ALinuxExport) {
    BuildTree tree;
    tree.file("MyGame.sh", "#!/bin/sh\n")
        .file("game/script.rpy", "label start:")
        .file("game/script_version.txt", "(7, 4, 11)")
        .file("lib/py2-linux-x86_64/MyGame", kElf)
        .file("lib/py2-linux-x86_64/libpython2.7.so.1.0", kElf)
        .file("renpy/common/00action.rpy");
    DetectionReport report = detect(tree.root());
    EXPECT_EQ(report.detected_platforms, Texts{"linux-x86_64"});
    EXPECT_EQ(report.primary_platform, "linux-x86_64");
    EXPECT_EQ(report.candidate_entry_points, Texts{"MyGame.sh"});
    EXPECT_EQ(report.python_version, "2.7");
    EXPECT_EQ(report.renpy_version, "7.4.11");
    EXPECT_EQ(report.rpyc_count, 2u);
    EXPECT_EQ(report.native_libraries, Texts{"lib/py2-linux-x86_64/libpython2.7.so.1.0"});
}

// The input itself is the bundle, so game and renpy are found under Contents/Resources/autorun.
// has_lib_dir is expected to be true although the tree creates no lib folder. The platform found
// is macos-universal, but the primary one is narrowed to macos-arm64 and the architecture follows
// it.
TEST(DetectBuildDir, AFolderThatIsItselfAMacBundle) {
    BuildTree tree("Game.app");
    tree.file("Contents/MacOS/Game", kElf)
        .folder("Contents/Resources/autorun/game")
        .folder("Contents/Resources/autorun/renpy");
    DetectionReport expected{
        .effective_root = tree.root(),
        .game_name_guess = "Game",
        .renpy_version = "8.x",
        .python_version = std::nullopt,
        .detected_platforms = {"macos-universal"},
        .primary_platform = "macos-arm64",
        .architecture = "arm64",
        .candidate_entry_points = {"Contents/MacOS/Game"},
        .selected_entry_point = "Contents/MacOS/Game",
        .has_renpy_dir = true,
        .has_game_dir = true,
        .has_lib_dir = true,
        .rpa_archives = {},
        .rpyc_count = 0,
        .native_libraries = {},
        .requires_admin_manifest = false,
    };
    EXPECT_EQ(detect(tree.root()), expected);
}

// Three platforms are found, yet without an override the candidates are limited to those of the
// primary one. The python3 next to the bundle's program must not appear as a candidate in any of
// the cases.
TEST(DetectBuildDir, AMixedExportPrefersWindowsAndObeysTheOverride) {
    BuildTree tree;
    windows_build(tree);
    tree.file("MyGame.sh")
        .file("lib/py3-linux-x86_64/MyGame", kElf)
        .file("MyGame.app/Contents/MacOS/MyGame", kElf)
        .file("MyGame.app/Contents/MacOS/python3", kElf)
        .file("MyGame.app/Contents/Resources/autorun/renpy/__init__.py");

    DetectionReport report = detect(tree.root());
    EXPECT_EQ(as_set(report.detected_platforms),
              (std::set<std::string>{"windows-x86_64", "linux-x86_64", "macos-universal"}));
    // The set comparison hides repeats, so the size shows that a platform is listed once even with
    // two sources, as Windows has here in its .exe and its lib folder.
    EXPECT_EQ(report.detected_platforms.size(), 3u);
    EXPECT_EQ(report.primary_platform, "windows-x86_64");
    EXPECT_EQ(report.candidate_entry_points, Texts{"MyGame.exe"});

    // An override is echoed as primary_platform even if the build has no trace of it. It filters
    // candidates by system and not by architecture: windows-arm64 still yields MyGame.exe from an
    // x86_64 export. The architecture is the part after the dash, or x86_64 where there is no
    // dash, as with web and the empty text.
    struct Case {
        std::string_view platform;
        Texts candidates;
        const char* architecture;
    } cases[] = {
        {"linux-x86_64", {"MyGame.sh"}, "x86_64"},
        {"macos-arm64", {"MyGame.app/Contents/MacOS/MyGame"}, "arm64"},
        {"macos-universal", {"MyGame.app/Contents/MacOS/MyGame"}, "universal"},
        {"windows-arm64", {"MyGame.exe"}, "arm64"},
        // Not a platform word at all, and the empty text: every candidate,
        // Windows first, then Linux, then macOS.
        {"web", {"MyGame.exe", "MyGame.sh", "MyGame.app/Contents/MacOS/MyGame"}, "x86_64"},
        {"", {"MyGame.exe", "MyGame.sh", "MyGame.app/Contents/MacOS/MyGame"}, "x86_64"},
    };
    for (const auto& c : cases) {
        DetectionReport overridden = detect(tree.root(), c.platform);
        EXPECT_EQ(overridden.primary_platform, c.platform);
        EXPECT_EQ(overridden.candidate_entry_points, c.candidates) << c.platform;
        // The selected entry point is the first of the filtered candidates; every case lists at
        // least one, so front() is valid.
        EXPECT_EQ(overridden.selected_entry_point, c.candidates.front());
        EXPECT_EQ(overridden.architecture, c.architecture) << c.platform;
    }
}

TEST(DetectBuildDir, FailsOnlyForAMissingInputOrOneThatIsNoFolder) {
    BuildTree tree;
    tree.file("notes.txt", "x");
    // A file, an absent path and a relative path with a trailing slash all give the same error.
    // The message quotes the input as it was passed, slash included, and does not make it
    // absolute.
    for (fs::path input : {tree.at("notes.txt"), tree.at("missing"), fs::path("no/such/relative/build/")}) {
        auto report = detect_build_dir(input);
        // Stops the test here on an unexpected success, because the lines below read error(),
        // which holds nothing then.
        ASSERT_FALSE(report) << input;
        EXPECT_TRUE(report.error().is<compiler_error::InputNotDirectory>());
        EXPECT_EQ(report.error().message(),
                  "Input build directory does not exist or is not a directory: '" + input.native() + "'");
    }
    // The byte E9 opens a three-byte UTF-8 sequence that never continues, so the message shows it
    // as one replacement character, the bytes EF BF BD.
    auto odd = detect_build_dir(tree.at("caf\xE9"));
    EXPECT_EQ(odd.error().message(), "Input build directory does not exist or is not a directory: '" +
                                         tree.at("caf").native() + "\xEF\xBF\xBD'");
}

// The root moves down one level when the input has no game or renpy of its own and, sidecars
// aside, holds a single entry: a folder with game or renpy in it that is not a bundle. Otherwise
// it stays at the input. Sidecar names are matched with their case, the .app ending without it.
TEST(DetectBuildDir, TheEffectiveRootIsTheOneSubfolderHoldingTheGame) {
    struct Case {
        const char* name;
        std::vector<std::string_view> files;
        std::vector<std::string_view> folders;
        bool descends;
    } cases[] = {
        {"sidecars are not counted", {"MyGame-1.0-pc/game/script.rpyc", ".DS_Store"}, {"__MACOSX"}, true},
        {"renpy alone marks the game", {"MyGame-1.0-pc/renpy/__init__.py", "Thumbs.db"}, {}, true},
        {"a readme beside it", {"MyGame-1.0-pc/game/script.rpyc", "readme.txt"}, {}, false},
        {"sidecar names keep their case", {"MyGame-1.0-pc/game/script.rpyc", ".ds_store"}, {}, false},
        {"a bundle is not entered", {"MyGame.app/Contents/Resources/autorun/game/script.rpyc"}, {}, false},
        {"nor a bundle in capitals", {"MyGame.APP/game/script.rpyc"}, {}, false},
        {"a folder without the game", {"MyGame-1.0-pc/data/script.rpyc"}, {}, false},
        {"a file alone", {"MyGame.zip"}, {}, false},
        {"an empty folder", {}, {}, false},
        {"only one level is tried", {"outer/MyGame-1.0-pc/game/script.rpyc"}, {}, false},
        {"game at the top wins", {"game/script.rpyc", "MyGame-1.0-pc/game/script.rpyc"}, {}, false},
    };
    for (const auto& c : cases) {
        BuildTree tree;
        for (auto file : c.files) tree.file(file);
        for (auto folder : c.folders) tree.folder(folder);
        // Every case that descends uses the same folder name, so a flag is enough to tell the
        // expected root.
        fs::path expected = c.descends ? tree.at("MyGame-1.0-pc") : tree.root();
        EXPECT_EQ(detect(tree.root()).effective_root, expected) << c.name;
    }
}

// The effective root is built from the input text without normalizing it, while the name guess
// looks past trailing slashes and dots.
TEST(DetectBuildDir, TheEffectiveRootKeepsTheFormOfTheInput) {
    BuildTree tree;
    tree.file("Build/MyGame-1.0-pc/game/script.rpyc").folder("Bare/lib");
    fs::path with_slash = tree.at("Build").native() + "/";
    DetectionReport report = detect(with_slash);
    // Compares the native text because path equality works by component and would accept a doubled
    // slash.
    EXPECT_EQ(report.effective_root.native(), with_slash.native() + "MyGame-1.0-pc");
    EXPECT_EQ(report.game_name_guess, "MyGame-1.0-pc");

    fs::path bare = tree.at("Bare").native() + "/./";
    DetectionReport no_candidates = detect(bare);
    EXPECT_EQ(no_candidates.effective_root, bare);
    EXPECT_EQ(no_candidates.game_name_guess, "Bare");
    // A path ending in two dots has no plain last name to offer, which leads to the fixed
    // fallback. Bare/lib has to exist for the system to resolve this path.
    EXPECT_EQ(detect(tree.at("Bare/lib/..")).game_name_guess, "RenPyGame");
}

TEST(DetectBuildDir, TopLevelExecutablesAreCandidatesUnlessExcluded) {
    BuildTree tree;
    tree.files({"Game.exe", "Game-32.exe", "python.exe", "UNINSTALL.EXE", "pythonw.exe", "zsync.exe", "zsyncmake.exe",
                "unins000.exe", "DXWebSetup.exe", "vcredist_x64.exe", "vcredist_x86.exe", "crashpad_handler.exe",
                "game.sh", "sub/Other.exe", "sub/other.sh"});
    DetectionReport report = detect(tree.root());
    EXPECT_EQ(report.candidate_entry_points, Texts{"Game.exe"});
    EXPECT_EQ(report.selected_entry_point, "Game.exe");
    EXPECT_EQ(report.game_name_guess, "Game");
    EXPECT_EQ(report.primary_platform, "windows-x86_64");
    EXPECT_EQ(as_set(report.detected_platforms), (std::set<std::string>{"windows-x86_64", "linux-x86_64"}));

    DetectionReport linux = detect(tree.root(), "linux-x86_64");
    EXPECT_EQ(linux.candidate_entry_points, Texts{"game.sh"});
    EXPECT_EQ(linux.architecture, "x86_64");
    // The name guess follows the selected entry point, so the override changes it from Game to
    // game.
    EXPECT_EQ(linux.game_name_guess, "game");

    // Sorting is by byte value, so Zed.exe precedes alpha.exe, and it is done within each
    // platform. With the empty override a sort over the whole list would have put Alpha.sh first;
    // instead it follows both Windows files.
    BuildTree two;
    two.files({"alpha.exe", "Zed.exe", "beta.sh", "Alpha.sh"});
    EXPECT_EQ(detect(two.root()).candidate_entry_points, (Texts{"Zed.exe", "alpha.exe"}));
    EXPECT_EQ(detect(two.root(), "").candidate_entry_points, (Texts{"Zed.exe", "alpha.exe", "Alpha.sh", "beta.sh"}));
}

// With nothing detected, primary_platform falls back to windows-x86_64 while detected_platforms
// stays empty, so the two fields need not agree.
TEST(DetectBuildDir, ExecutablesInSubFoldersAreNoCandidatesNorPlatformSources) {
    BuildTree tree;
    tree.files({"bin/Game.exe", "bin/run.sh", "tools/x/Game.exe"});
    DetectionReport report = detect(tree.root());
    EXPECT_TRUE(report.detected_platforms.empty());
    EXPECT_TRUE(report.candidate_entry_points.empty());
    EXPECT_EQ(report.primary_platform, "windows-x86_64");
}

// Without an entry point to name the game, the folder's name is used, space included. No version
// file exists either, so the engine version stays at the general 8.x, while the DLL's name still
// gives Python 3.9.
TEST(DetectBuildDir, AnEngineOnlyBuildHasNoCandidates) {
    BuildTree tree("Engine Only");
    tree.folder("game").folder("renpy").file("lib/py3-windows-x86_64/python39.dll");
    DetectionReport expected{
        .effective_root = tree.root(),
        .game_name_guess = "Engine Only",
        .renpy_version = "8.x",
        .python_version = "3.9",
        .detected_platforms = {"windows-x86_64"},
        .primary_platform = "windows-x86_64",
        .architecture = "x86_64",
        .candidate_entry_points = {},
        .selected_entry_point = std::nullopt,
        .has_renpy_dir = true,
        .has_game_dir = true,
        .has_lib_dir = true,
        .rpa_archives = {},
        .rpyc_count = 0,
        .native_libraries = {"lib/py3-windows-x86_64/python39.dll"},
        .requires_admin_manifest = false,
    };
    EXPECT_EQ(detect(tree.root()), expected);
}

TEST(DetectBuildDir, OnlyTopLevelCandidateExecutablesAreSearchedForTheAdminManifest) {
    // The marker has 20 letters. After 65536 - 7 filler bytes, "require" ends the first block and
    // "Administrator" opens the next, so a search that forgot the previous block's tail would miss
    // it. The first 19 letters alone must not match.
    const std::string marker = "requireAdministrator";
    struct Case {
        const char* name;
        std::string path;
        std::string content;
        bool requires_admin;
    } cases[] = {
        {"plain", "Game.exe", "MZ <requestedExecutionLevel level=\"requireAdministrator\"/>", true},
        {"at the very end", "Game.exe", std::string(200000, 'x') + marker, true},
        // Across the boundary of the first 64 KiB block.
        {"across a block", "Game.exe", std::string(65536 - 7, 'x') + marker + "tail", true},
        {"other case", "Game.exe", "requireadministrator", false},
        {"cut short", "Game.exe", std::string(65536 - 7, 'x') + marker.substr(0, 19), false},
        {"in a sub-folder", "bin/Game.exe", marker, false},
        {"an excluded name", "python.exe", marker, false},
        {"a 32-bit twin", "Game-32.exe", marker, false},
        {"not an executable", "notes.txt", marker, false},
    };
    for (const auto& c : cases) {
        BuildTree tree;
        tree.file(c.path, c.content);
        EXPECT_EQ(detect(tree.root()).requires_admin_manifest, c.requires_admin) << c.name;
    }

    // A candidate that cannot be read stays a candidate.
    BuildTree special;
    // Opening a FIFO that has no writer normally blocks a reader, so this also shows that the
    // manifest search does not hang on such an entry.
    special.fifo("Game.exe");
    DetectionReport report = detect(special.root());
    EXPECT_EQ(report.candidate_entry_points, Texts{"Game.exe"});
    EXPECT_FALSE(report.requires_admin_manifest);
}

TEST(DetectBuildDir, EngineAndPythonVersions) {
    std::string eighty_first;
    for (int i = 0; i < 80; ++i) eighty_first += "# filler\n";
    eighty_first += "version_tuple = (8, 1, 3, vc_version)\n";

    // Folder names give a first guess: py3 means Python 3.x, and py2 means Python 2.7 with engine
    // 7.x. A library such as python39.dll then refines the Python version, and a version file the
    // engine version. With no hints the result is 8.x and no Python version. A version file is
    // refused as a whole if any byte of it is not UTF-8, even beyond the 80 lines searched. In the
    // last case 12 + 65523 bytes come first, so the three-byte character starts on byte 65536.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string_view, std::string>> files;
        std::vector<std::string_view> folders;
        std::string renpy;
        std::optional<std::string> python;
    } cases[] = {
        {"the file replaces the folder's guess",
         {{"lib/py3-windows-x86_64/python39.dll", ""}},
         {"game", "renpy"},
         "8.x",
         "3.9"},
        {"python3.dll names no version", {{"lib/py3-windows-x86_64/python3.dll", ""}}, {}, "8.x", "3.x"},
        {"python311.dll", {{"python311.dll", ""}}, {}, "8.x", "3.11"},
        {"a Python 2 folder", {}, {"lib/py2-windows-x86_64"}, "7.x", "2.7"},
        {"a version on line 81 is not read", {{"renpy/__init__.py", eighty_first}}, {}, "8.x", std::nullopt},
        {"... nor with Python 2", {{"renpy/__init__.py", eighty_first}}, {"lib/py2-windows-x86_64"}, "7.x", "2.7"},
        {"script_version.txt", {{"game/script_version.txt", "(7, 4, 11)\n"}}, {}, "7.4.11", std::nullopt},
        {"a single number is no version", {{"game/script_version.txt", "(8)"}}, {}, "8.x", std::nullopt},
        {"only the engine's own file", {{"other/__init__.py", "(8, 1, 3)"}}, {}, "8.x", std::nullopt},
        {"inside a bundle",
         {{"G.app/Contents/Resources/autorun/renpy/__init__.py", "(8, 2, 1)"}},
         {},
         "8.2.1",
         std::nullopt},
        {"not UTF-8 anywhere in the file", {{"renpy/__init__.py", "(8, 1, 3)\n# \xFF\n"}}, {}, "8.x", std::nullopt},
        {"not UTF-8 past line 80",
         {{"renpy/__init__.py", "(8, 1, 3)\n" + eighty_first + "\xC3"}},
         {},
         "8.x",
         std::nullopt},
        {"case is ignored", {{"RENPY/__INIT__.PY", "(8, 0, 1)"}}, {}, "8.0.1", std::nullopt},
        // A three-byte character split between the first two 64 KiB reads.
        {"a character across two reads",
         {{"renpy/__init__.py", "(8, 1, 3)\n# " + std::string(65535 - 12, 'x') + "\u20AC\n"}},
         {},
         "8.1.3",
         std::nullopt},
    };
    for (const auto& c : cases) {
        BuildTree tree;
        for (const auto& [path, content] : c.files) tree.file(path, content);
        for (auto folder : c.folders) tree.folder(folder);
        DetectionReport report = detect(tree.root());
        EXPECT_EQ(report.renpy_version, c.renpy) << c.name;
        EXPECT_EQ(report.python_version, c.python) << c.name;
    }
}

// Both files hold a usable version, so the winner depends on the order the file system returns.
TEST(DetectBuildDir, TheFirstVersionFileThatGivesAVersionWins) {
    BuildTree tree;
    tree.file("renpy/__init__.py", "version_tuple = (8, 1, 3, vc_version)")
        .file("game/script_version.txt", "(7, 4, 11)");
    Texts order = tree.walk_order();
    // Takes the expected winner from the tree's own walk order, as a fixed answer would pass on
    // some machines and fail on others.
    bool engine_first = std::find(order.begin(), order.end(), "renpy/__init__.py") <
                        std::find(order.begin(), order.end(), "game/script_version.txt");
    EXPECT_EQ(detect(tree.root()).renpy_version, engine_first ? "8.1.3" : "7.4.11");

    // Whichever comes first, one that cannot give a version leaves it to the other.
    for (auto broken : {std::string("\xFF\xFE(8, 1, 3)"), std::string("no version here")}) {
        // Both arrangements are tried, so whatever the walk order, the broken file comes first in
        // one of them. The first broken text does contain a tuple and fails for its encoding
        // alone.
        BuildTree a;
        a.file("renpy/__init__.py", broken).file("game/script_version.txt", "(7, 4, 11)");
        EXPECT_EQ(detect(a.root()).renpy_version, "7.4.11");
        BuildTree b;
        b.file("renpy/__init__.py", "(8, 1, 3)").file("game/script_version.txt", broken);
        EXPECT_EQ(detect(b.root()).renpy_version, "8.1.3");
    }
}

// Endings are matched without regard to case. The count of 3 is script.rpy, script.rpyc and
// x.RPYC; the .bak copy is left out. A library may have .so in mid-name, so x.so.txt is listed but
// notes.sol is not. Upper case sorts before lower case, which puts Images.RPA ahead of
// archive.rpa.
TEST(DetectBuildDir, CountsScriptsAndListsArchivesAndNativeLibrariesSorted) {
    BuildTree tree;
    tree.files({"game/script.rpy", "game/script.rpyc", "game/archive.rpa", "game/Images.RPA", "renpy/x.RPYC",
                "lib/libfoo.so.1", "lib/libbar.dylib", "lib/.so", "lib/a.pyd", "lib/B.DLL", "lib/notes.sol",
                "lib/x.so.txt", "game/script.rpyc.bak"});
    DetectionReport report = detect(tree.root());
    EXPECT_EQ(report.rpyc_count, 3u);
    EXPECT_EQ(report.rpa_archives, (Texts{"game/Images.RPA", "game/archive.rpa"}));
    EXPECT_EQ(report.native_libraries,
              (Texts{"lib/.so", "lib/B.DLL", "lib/a.pyd", "lib/libbar.dylib", "lib/libfoo.so.1", "lib/x.so.txt"}));
}

TEST(DetectBuildDir, PlatformsAreListedOnceInTheOrderTheWalkMeetsThem) {
    BuildTree tree;
    tree.folder("lib/linux-x86_64").folder("lib/py3-mac-universal").file("Game.exe").file("lib/windows-x86_64/x.so");
    Texts order = tree.walk_order();
    // Gives a path's position in the walk, so that smaller means met earlier.
    auto met = [&](const std::string& path) { return std::find(order.begin(), order.end(), path) - order.begin(); };
    std::vector<std::pair<std::ptrdiff_t, std::string>> first_seen = {
        {met("lib/linux-x86_64"), "linux-x86_64"},
        {met("lib/py3-mac-universal"), "macos-universal"},
        {std::min(met("Game.exe"), met("lib/windows-x86_64")), "windows-x86_64"},
    };
    // Pairs compare by their first member, so this puts the platform words in walk order.
    std::sort(first_seen.begin(), first_seen.end());
    Texts expected;
    for (const auto& [at, word] : first_seen) expected.push_back(word);

    DetectionReport report = detect(tree.root());
    EXPECT_EQ(report.detected_platforms, expected);
    EXPECT_EQ(report.python_version, "3.x");

    // Without candidates the first platform met is the primary one.
    BuildTree no_candidates;
    no_candidates.folder("lib/py3-linux-x86_64");
    DetectionReport linux = detect(no_candidates.root());
    EXPECT_EQ(linux.primary_platform, "linux-x86_64");
    EXPECT_TRUE(linux.candidate_entry_points.empty());
    EXPECT_FALSE(linux.selected_entry_point);
    BuildTree nothing;
    EXPECT_EQ(detect(nothing.root()).primary_platform, "windows-x86_64");
}

TEST(DetectBuildDir, ALinkedFolderInsideIsTreatedAsAFile) {
    // Declared before tree because the links need its paths; being destroyed after it, the targets
    // also outlast the links. If the walk followed either link, the bundle in here would add a
    // macOS platform and a candidate.
    BuildTree outside;
    outside.file("Game.app/Contents/MacOS/Game", kElf);
    BuildTree tree;
    tree.folder("game").symlink("lib", outside.root()).symlink("Other.app", outside.at("Game.app"));
    DetectionReport report = detect(tree.root());
    // "lib" is still a folder by its target at the top, but the walk neither
    // enters the links nor takes them for folders.
    EXPECT_TRUE(report.has_lib_dir);
    EXPECT_TRUE(report.detected_platforms.empty());
    EXPECT_TRUE(report.candidate_entry_points.empty());
}
