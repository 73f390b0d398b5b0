#pragma once
// Build folder detection: what an exported Ren'Py build folder holds (engine
// and Python versions, platforms, entry points, engine folders, archives,
// scripts, native libraries), found by one walk of the folder. Reads nothing
// but the engine's version files and the top-level Windows executables, and
// changes nothing on disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/compiler/error.hpp"

namespace quorvel::compiler {

// Relative paths in the report are '/'-separated texts below effective_root,
// in their own case. Sorted lists are in byte order.
struct DetectionReport {
    // The input folder or its one subfolder that holds the game, in the form
    // the input folder was passed (neither absolute nor canonical).
    std::filesystem::path effective_root;
    std::string game_name_guess;
    std::string renpy_version;  // such as 8.1.3, else "7.x" or "8.x"
    std::optional<std::string> python_version;
    std::vector<std::string> detected_platforms;  // in order of discovery
    std::string primary_platform;
    std::string architecture;                         // "arm64", "universal" or "x86_64"
    std::vector<std::string> candidate_entry_points;  // best first
    std::optional<std::string> selected_entry_point;
    bool has_renpy_dir = false;
    bool has_game_dir = false;
    bool has_lib_dir = false;
    std::vector<std::string> rpa_archives;      // sorted
    std::uint64_t rpyc_count = 0;               // .rpyc and .rpy files
    std::vector<std::string> native_libraries;  // sorted
    bool requires_admin_manifest = false;

    friend bool operator==(const DetectionReport&, const DetectionReport&) = default;
};

// Fails only with InputNotDirectory, when the input is missing or is not a
// folder (links followed). Every other file-system failure is absorbed and
// leaves the report with less in it. A platform override, even an empty
// text, becomes primary_platform unchanged.
CompilerResult<DetectionReport> detect_build_dir(const std::filesystem::path& input_dir,
                                                 std::optional<std::string_view> platform_override = std::nullopt);

}  // namespace quorvel::compiler
