#include "quorvel/compiler/collection.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "file_probe.hpp"
#include "quorvel/base/worker_pool.hpp"
#include "quorvel/compiler/walk.hpp"
#include "text.hpp"
#include "walked.hpp"

namespace quorvel::compiler {

namespace {

using format::FileCategory;

struct ExtensionRule {
    std::string_view extension;
    FileClassification classification;
};

constexpr FileClassification kAsset{FileCategory::asset_data, false};
constexpr FileClassification kConfiguration{FileCategory::configuration, false};
constexpr FileClassification kScript{FileCategory::rpyc_script, false};
constexpr FileClassification kPythonModule{FileCategory::python_library, false};
constexpr FileClassification kNativeLibrary{FileCategory::python_library, true};

constexpr std::array<ExtensionRule, 39> kExtensionRules = {{
    {"exe", {FileCategory::windows_executable, true}},
    {"sh", {FileCategory::linux_executable, true}},
    {"so", kNativeLibrary},
    {"dll", kNativeLibrary},
    {"dylib", kNativeLibrary},
    {"py", kPythonModule},
    {"pyc", kPythonModule},
    {"pyo", kPythonModule},
    {"pyd", kPythonModule},
    {"rpa", {FileCategory::rpa_archive, false}},
    {"rpy", kScript},
    {"rpyc", kScript},
    {"rpym", kScript},
    {"rpyb", kScript},
    {"rpymc", kScript},
    {"png", kAsset},
    {"jpg", kAsset},
    {"jpeg", kAsset},
    {"gif", kAsset},
    {"webp", kAsset},
    {"avif", kAsset},
    {"ogg", kAsset},
    {"mp3", kAsset},
    {"wav", kAsset},
    {"opus", kAsset},
    {"flac", kAsset},
    {"mp4", kAsset},
    {"ogv", kAsset},
    {"webm", kAsset},
    {"ttf", kAsset},
    {"otf", kAsset},
    {"woff2", kAsset},
    {"txt", kConfiguration},
    {"yml", kConfiguration},
    {"yaml", kConfiguration},
    {"ini", kConfiguration},
    {"cfg", kConfiguration},
    {"json", kConfiguration},
    {"toml", kConfiguration},
}};

constexpr std::array<std::uint8_t, 4> kElfMagic = {0x7F, 'E', 'L', 'F'};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

bool is_excluded_build_path(std::string_view relative_path) {
    const std::string path = text::ascii_lower(relative_path);
    const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    return name == "desktop.ini" || name == ".ds_store" || name == "thumbs.db" || path.starts_with("__macosx/") ||
           contains(path, "/__macosx/") || path.starts_with("game/saves/") || contains(path, "/game/saves/") ||
           path.starts_with("saves/") || name.ends_with(".save") || name == "persistent" || path == "log.txt" ||
           path == "errors.txt" || path == "traceback.txt";
}

FileClassification classify_build_file(std::string_view relative_path, const std::filesystem::path& absolute_path) {
    const std::string lower = text::ascii_lower(relative_path);
    if (contains(lower, ".app/contents/macos/")) return {FileCategory::macos_bundle_file, true};
    if (contains(lower, ".app/contents/")) return {FileCategory::macos_bundle_file, false};

    // The text after the last dot of the whole path: a dot in a folder name
    // gives an "extension" holding '/', which matches nothing.
    if (std::size_t dot = lower.rfind('.'); dot != std::string::npos) {
        std::string_view extension = std::string_view(lower).substr(dot + 1);
        for (const ExtensionRule& rule : kExtensionRules)
            if (rule.extension == extension) return rule.classification;
    }

    if (probe::first_four_bytes(absolute_path) == kElfMagic) return {FileCategory::linux_executable, true};
    if (lower.starts_with("lib/") || lower.starts_with("renpy/")) return kPythonModule;
    return {FileCategory::other, false};
}

namespace walked {

CompilerResult<std::vector<format::CollectedFile>> collect(const std::vector<WalkStep>& walk, base::WorkerPool* pool) {
    std::vector<const WalkEntry*> kept;
    for (const WalkStep& step : walk) {
        if (!step) return std::unexpected(compiler_error::Walk{step.error()});
        if (step->depth > 0 && step->kind == EntryKind::file) kept.push_back(&*step);
    }
    // Excluded files leave an empty record behind, dropped below; the few
    // reads of classification run side by side.
    std::vector<format::CollectedFile> files(kept.size());
    base::parallel_for(pool, kept.size(), [&](std::size_t i) {
        const WalkEntry& entry = *kept[i];
        if (is_excluded_build_path(entry.text)) return;
        std::filesystem::path path(entry.path);
        FileClassification classification = classify_build_file(entry.text, path);
        files[i] = {entry.text, std::move(path), classification.category, classification.executable};
    });
    std::erase_if(files, [](const format::CollectedFile& file) { return file.relative_path.empty(); });
    std::stable_sort(files.begin(), files.end(), [](const format::CollectedFile& a, const format::CollectedFile& b) {
        return a.relative_path < b.relative_path;
    });
    return files;
}

}  // namespace walked

CompilerResult<std::vector<format::CollectedFile>> collect_build_files(const DetectionReport& report) {
    base::WorkerPool pool;
    return walked::collect(walk_tree(report.effective_root, &pool), &pool);
}

}  // namespace quorvel::compiler
