/*
 * Fills a detection report for a build folder: its effective root, platforms, versions, archives,
 * libraries and entry point. start_detection comes first, because it fixes the root that has to be
 * walked and sets the folder flags. detect then hands the readable steps of that walk to a
 * Detector in walk order, and its finish makes the choices that need the whole tree, such as the
 * primary platform. Matching is mostly done on lower-cased paths, while the report keeps paths in
 * their own case. Only possible version files and top-level Windows executables are opened.
 */
#include "quorvel/compiler/detection.hpp"

#include <algorithm>
#include <array>

#include "file_probe.hpp"
#include "quorvel/base/run_memory.hpp"
#include "quorvel/base/worker_pool.hpp"
#include "quorvel/compiler/engine_version.hpp"
#include "quorvel/compiler/path_text.hpp"
#include "quorvel/compiler/walk.hpp"
#include "text.hpp"
#include "walked.hpp"

namespace quorvel::compiler {

namespace fs = std::filesystem;

namespace {

// finish picks the candidate list by how these words begin and the architecture by whether they
// hold "arm64" or "universal", so a changed word can change both choices.
constexpr std::string_view kWindows = "windows-x86_64";
constexpr std::string_view kLinux = "linux-x86_64";
constexpr std::string_view kMacUniversal = "macos-universal";
constexpr std::string_view kMacArm = "macos-arm64";

// Top-level executables that are tools or installers, never the game.
constexpr std::array<std::string_view, 10> kExcludedExecutables = {
    "zsync.exe",     "zsyncmake.exe",  "python.exe",       "pythonw.exe",      "unins000.exe",
    "uninstall.exe", "dxwebsetup.exe", "vcredist_x64.exe", "vcredist_x86.exe", "crashpad_handler.exe"};

// Names that archivers and file browsers leave beside an unpacked build.
constexpr std::array<std::string_view, 3> kSidecarNames = {".DS_Store", "Thumbs.db", "__MACOSX"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Matches whole path components only: "mygame/script_version.txt" does not match
// "game/script_version.txt", as a 'y' and not a '/' stands before the match. Equality is tested
// first, so the index cannot go below zero.
bool is_or_ends_with(std::string_view lower, std::string_view path) {
    return lower == path || (lower.ends_with(path) && lower[lower.size() - path.size() - 1] == '/');
}

// Follows links, and a path that is missing or cannot be read counts as no folder.
bool is_folder(const fs::path& path) {
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

bool has_app_extension(const std::string& name) {
    return text::ascii_lower(fs::path(name).extension().native()) == ".app";
}

// The input folder, or its one real entry when that is a folder holding
// the game (an export unpacked into a folder of its own). Only one level.
fs::path find_effective_root(const fs::path& input) {
    if (is_folder(input / "game") || is_folder(input / "renpy")) return input;
    FolderListing listing = list_folder(input);
    const ListedEntry* only = nullptr;
    std::size_t count = 0;
    for (const ListedEntry& entry : listing.entries) {
        // Sidecar names are skipped so that an unpacked build with a "__MACOSX" folder beside it
        // still counts as one entry.
        if (std::find(kSidecarNames.begin(), kSidecarNames.end(), entry.name) != kSidecarNames.end()) continue;
        only = &entry;
        ++count;
    }
    // An empty folder, or one that cannot be opened, also ends here and stays the root.
    if (count != 1) return input;
    fs::path candidate = input / only->name;
    // A lone "Game.app" is not entered, so its paths keep the ".app/contents/" part that file()
    // looks for.
    if (!is_folder(candidate) || has_app_extension(only->name)) return input;
    if (is_folder(candidate / "game") || is_folder(candidate / "renpy")) return candidate;
    return input;
}

// "Game" of "Game.app/Contents/MacOS/Game", "Game" of "Game.exe"; a name whose
// only dot is its first character is its own stem.
std::string_view file_stem(std::string_view relative) {
    std::string_view name = relative.substr(relative.rfind('/') + 1);
    std::size_t dot = name.rfind('.');
    if (name == ".." || dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// Gathers facts one walk step at a time. The caller passes each path lowered and calls finish
// once, after the last step, because the lists are unsorted and no primary platform is chosen
// until then.
class Detector {
public:
    explicit Detector(DetectionReport& report) : report_(report) {}

    void folder(std::string_view lower) {
        // A macOS bundle keeps the game's folders deep inside, where start_detection does not
        // look. These tests only turn flags on, so they cannot undo what it found at the root.
        if (is_or_ends_with(lower, "contents/resources/autorun/renpy")) report_.has_renpy_dir = true;
        if (is_or_ends_with(lower, "contents/resources/autorun/game")) report_.has_game_dir = true;
        if (is_or_ends_with(lower, "contents/macos") || lower.starts_with("lib/")) {
            report_.has_lib_dir = true;
            if (contains(lower, "contents/macos")) add_platform(kMacUniversal);
        }
        // Substring tests also match below a bundle, and match again for every subfolder;
        // add_platform drops the repeats.
        if (contains(lower, "lib/py3-windows-x86_64") || contains(lower, "lib/windows-x86_64") ||
            contains(lower, "lib/py2-windows-x86_64"))
            add_platform(kWindows);
        if (contains(lower, "lib/py3-linux-x86_64") || contains(lower, "lib/linux-x86_64") ||
            contains(lower, "lib/py2-linux-x86_64"))
            add_platform(kLinux);
        if (contains(lower, "lib/py3-mac-universal") || contains(lower, "lib/mac-universal") || lower.ends_with(".app"))
            add_platform(kMacUniversal);
        // A placeholder, set only while nothing is known. A library name replaces it whichever
        // comes first: "lib/py3-windows-x86_64" gives "3.x", and "python311.dll" then makes it
        // "3.11".
        if (!report_.python_version) {
            if (lower.starts_with("lib/py3-"))
                report_.python_version = "3.x";
            else if (lower.starts_with("lib/py2-"))
                report_.python_version = "2.7";
        }
    }

    void file(const WalkEntry& entry, const std::string& rel_text, std::string_view lower) {
        const std::string name(lower.substr(lower.rfind('/') + 1));

        // The last library file in walk order that names a version wins.
        if (auto version = python_version_from_library_name(name)) report_.python_version = std::move(version);

        // Here the first file that yields a version wins and ends the search. One that is not
        // UTF-8 or names no version leaves it open for the next.
        if (!version_found_ &&
            (is_or_ends_with(lower, "renpy/__init__.py") || is_or_ends_with(lower, "game/script_version.txt"))) {
            if (auto lines = probe::leading_lines_if_utf8(fs::path(entry.path), kVersionLinesExamined)) {
                if (auto version = renpy_version_in_text(*lines)) {
                    report_.renpy_version = std::move(*version);
                    version_found_ = true;
                }
            }
        }

        if (name.ends_with(".rpa")) {
            report_.rpa_archives.push_back(rel_text);
        } else if (name.ends_with(".rpyc") || name.ends_with(".rpy")) {
            ++report_.rpyc_count;
        } else if (name.ends_with(".dll") || name.ends_with(".pyd") || name.ends_with(".dylib") ||
                   name.ends_with(".so") || contains(name, ".so.")) {
            report_.native_libraries.push_back(rel_text);
        }

        // Only files directly in the root can be Windows or Linux entry points, so helper programs
        // in subfolders are not offered.
        if (!contains(rel_text, "/")) {
            if (name.ends_with(".exe") && !name.ends_with("-32.exe") &&
                std::find(kExcludedExecutables.begin(), kExcludedExecutables.end(), name) ==
                    kExcludedExecutables.end()) {
                if (probe::file_contains(fs::path(entry.path), "requireAdministrator"))
                    report_.requires_admin_manifest = true;
                windows_.push_back(rel_text);
                add_platform(kWindows);
            }
            if (name.ends_with(".sh")) {
                linux_.push_back(rel_text);
                add_platform(kLinux);
            }
        }

        // The second test serves a root that is itself the inside of a bundle, with no ".app" in
        // its paths.
        if ((contains(lower, ".app/contents/macos/") || lower.starts_with("contents/macos/")) &&
            !name.starts_with("python")) {
            macos_.push_back(rel_text);
            add_platform(kMacUniversal);
        }
    }

    void finish(std::optional<std::string_view> platform_override) {
        // Walk order is whatever the file system gives, so sorting makes the first candidate, and
        // with it the entry point and game name, repeatable.
        for (auto* list : {&windows_, &linux_, &macos_, &report_.rpa_archives, &report_.native_libraries})
            std::stable_sort(list->begin(), list->end());

        std::string& primary = report_.primary_platform;
        // The override is taken as given. Otherwise entry points found outrank platforms known
        // only from folder names, and Windows outranks Linux, then macOS.
        if (platform_override)
            primary = *platform_override;
        else if (!windows_.empty())
            primary = kWindows;
        else if (!linux_.empty())
            primary = kLinux;
        else if (!macos_.empty())
            primary = kMacArm;
        else if (!report_.detected_platforms.empty())
            primary = report_.detected_platforms.front();
        else
            primary = kWindows;

        report_.architecture = contains(primary, "arm64")       ? "arm64"
                               : contains(primary, "universal") ? "universal"
                                                                : "x86_64";

        std::vector<std::string>& candidates = report_.candidate_entry_points;
        if (primary.starts_with("windows"))
            candidates = windows_;
        else if (primary.starts_with("linux"))
            candidates = linux_;
        else if (primary.starts_with("macos"))
            candidates = macos_;
        // A platform without entry points of its own is offered all of them: with "linux-x86_64"
        // asked for and only "Game.exe" found, "Game.exe" is selected.
        if (candidates.empty()) {
            for (auto* group : {&windows_, &linux_, &macos_})
                candidates.insert(candidates.end(), group->begin(), group->end());
        }
        if (!candidates.empty()) report_.selected_entry_point = candidates.front();

        // "MyGame.exe" gives "MyGame". With no entry point the root's folder name is used, and the
        // fixed name serves a root such as "." that has none.
        if (report_.selected_entry_point)
            report_.game_name_guess = file_stem(*report_.selected_entry_point);
        else
            report_.game_name_guess = last_plain_component(report_.effective_root).value_or("RenPyGame");

        // Ren'Py 7 runs on Python 2 and Ren'Py 8 on Python 3, so the Python version stands in for
        // the missing one; when neither is known, "8.x" is assumed.
        if (!version_found_)
            report_.renpy_version = report_.python_version && report_.python_version->starts_with('2') ? "7.x" : "8.x";
    }

private:
    // Keeps the order of first sight, which finish relies on when it takes the front one.
    void add_platform(std::string_view word) {
        auto& platforms = report_.detected_platforms;
        if (std::find(platforms.begin(), platforms.end(), word) == platforms.end()) platforms.emplace_back(word);
    }

    DetectionReport& report_;
    bool version_found_ = false;
    std::vector<std::string> windows_, linux_, macos_;
};

}  // namespace

namespace walked {

CompilerResult<DetectionReport> start_detection(const fs::path& input_dir) {
    if (!is_folder(input_dir)) return std::unexpected(compiler_error::InputNotDirectory{input_dir});

    DetectionReport report;
    // The flags below and the later walk all refer to this root, not to the input folder.
    report.effective_root = find_effective_root(input_dir);
    report.has_renpy_dir = is_folder(report.effective_root / "renpy");
    report.has_game_dir = is_folder(report.effective_root / "game");
    report.has_lib_dir = is_folder(report.effective_root / "lib");
    return report;
}

// The walk must be that of report.effective_root. Only the report is written to, so others may
// read the same walk meanwhile.
void detect(DetectionReport& report, std::span<const WalkStep> walk,
            std::optional<std::string_view> platform_override) {
    Detector detector(report);
    for (const WalkStep& step : walk) {
        // Unreadable entries are skipped: detection reports what it can see.
        if (!step || step->depth == 0) continue;
        std::string lower = text::ascii_lower(step->text);
        if (step->kind == EntryKind::folder)
            detector.folder(lower);
        else
            detector.file(*step, step->text, lower);
    }
    detector.finish(platform_override);
}

}  // namespace walked

CompilerResult<DetectionReport> detect_build_dir(const fs::path& input_dir,
                                                 std::optional<std::string_view> platform_override) {
    auto report = walked::start_detection(input_dir);
    if (!report) return report;
    base::WorkerPool pool;
    base::RunMemory memory;
    // The pool serves the walk alone; detection itself runs on this thread.
    walked::detect(*report, walk_tree(report->effective_root, &pool, &memory), platform_override);
    return report;
}

}  // namespace quorvel::compiler
