#pragma once
// Build file collection: the files of a validated build folder that go into
// the game container, each with its '/'-separated path below the folder, its
// FileCategory and its executable flag.

#include <filesystem>
#include <string_view>
#include <vector>

#include "quorvel/compiler/detection.hpp"
#include "quorvel/compiler/error.hpp"
#include "quorvel/format/kinds.hpp"
#include "quorvel/format/records.hpp"

namespace quorvel::compiler {

// True for what a build folder holds but a game does not ship: file-browser
// and archiver leftovers, saves, persistent data and top-level logs. Compared
// ignoring ASCII case. Validation examines exactly the files that are kept.
bool is_excluded_build_path(std::string_view relative_path);

struct FileClassification {
    format::FileCategory category = format::FileCategory::other;
    bool executable = false;

    friend bool operator==(const FileClassification&, const FileClassification&) = default;
};

// By the path first (macOS bundles, then the extension), then by the ELF
// magic in the file's first four bytes, then by the lib/ and renpy/ folders.
// Never fails: an unreadable file is classified without its first bytes.
FileClassification classify_build_file(std::string_view relative_path, const std::filesystem::path& absolute_path);

// The regular files below report.effective_root that are not excluded,
// sorted by the bytes of their relative paths. Symbolic links and folders are
// passed over; any walk failure ends collection with Walk. Paths are not
// checked here: the container writer checks each one.
CompilerResult<std::vector<format::CollectedFile>> collect_build_files(const DetectionReport& report);

}  // namespace quorvel::compiler
