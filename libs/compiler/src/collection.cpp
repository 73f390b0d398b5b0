/*
 * Turns the walk of a build folder into the sorted list of files to package, each with a category
 * and an executable flag. The collection keeps the regular files of the walk, drops those whose
 * path marks them as leftovers or player data, classifies the rest and orders them by their text,
 * so distinct texts come out in the same order however the folder was listed. Classification and
 * record making are spread over the pool, while filtering and sorting run on the calling thread.
 */
#include "quorvel/compiler/collection.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "file_probe.hpp"
#include "quorvel/base/run_memory.hpp"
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

// The second value is the executable flag. Native libraries share the category of Python modules
// and differ from them only in that flag.
constexpr FileClassification kAsset{FileCategory::asset_data, false};
constexpr FileClassification kConfiguration{FileCategory::configuration, false};
constexpr FileClassification kScript{FileCategory::rpyc_script, false};
constexpr FileClassification kPythonModule{FileCategory::python_library, false};
constexpr FileClassification kNativeLibrary{FileCategory::python_library, true};

// Extensions are lower case and without the dot, since they are compared with the lowered text
// after it. The array size must equal the number of rules: with fewer, the rest would be empty
// rules, and an empty extension matches a path that ends in a dot.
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

// The rules differ in reach. File names such as "persistent" are dropped at any depth and
// "game/saves/" below any folder, but a plain "saves/" and the three log files only at the top:
// "log.txt" is dropped, "game/log.txt" is kept.
bool is_excluded_build_path(std::string_view relative_path) {
    const std::string path = text::ascii_lower(relative_path);
    // Without a '/', rfind gives npos and npos + 1 wraps to 0, so the whole path is the name.
    const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    return name == "desktop.ini" || name == ".ds_store" || name == "thumbs.db" || path.starts_with("__macosx/") ||
           contains(path, "/__macosx/") || path.starts_with("game/saves/") || contains(path, "/game/saves/") ||
           path.starts_with("saves/") || name.ends_with(".save") || name == "persistent" || path == "log.txt" ||
           path == "errors.txt" || path == "traceback.txt";
}

namespace {

// The file's first bytes are read (read_magic) only when its path says
// nothing of its kind.
template <typename ReadMagic>
FileClassification classify(std::string_view relative_path, ReadMagic read_magic) {
    const std::string lower = text::ascii_lower(relative_path);
    // The bundle tests come before the extension table, so a ".py" file inside a bundle counts as
    // a bundle file. The narrower MacOS test must come first, or the next one would take its files
    // and clear their flag.
    if (contains(lower, ".app/contents/macos/")) return {FileCategory::macos_bundle_file, true};
    if (contains(lower, ".app/contents/")) return {FileCategory::macos_bundle_file, false};

    // The text after the last dot of the whole path: a dot in a folder name
    // gives an "extension" holding '/', which matches nothing.
    if (std::size_t dot = lower.rfind('.'); dot != std::string::npos) {
        // "libz.so.1" has the extension "1", which matches no rule and leaves the file to the
        // tests below.
        std::string_view extension = std::string_view(lower).substr(dot + 1);
        for (const ExtensionRule& rule : kExtensionRules)
            if (rule.extension == extension) return rule.classification;
    }

    if (read_magic() == kElfMagic) return {FileCategory::linux_executable, true};
    if (lower.starts_with("lib/") || lower.starts_with("renpy/")) return kPythonModule;
    return {FileCategory::other, false};
}

}  // namespace

FileClassification classify_build_file(std::string_view relative_path, const std::filesystem::path& absolute_path) {
    return classify(relative_path, [&] { return probe::first_four_bytes(absolute_path); });
}

namespace walked {

CompilerResult<std::vector<format::CollectedFile>> collect(std::span<const WalkStep> walk, base::WorkerPool* pool,
                                                           std::pmr::memory_resource* memory) {
    // These point into the walk, which must stay in place until the records are made.
    std::pmr::vector<const WalkEntry*> kept(memory);
    for (const WalkStep& step : walk) {
        if (!step) return std::unexpected(compiler_error::Walk{step.error()});
        if (step->depth > 0 && step->kind == EntryKind::file) kept.push_back(&*step);
    }
    // Classification reads a few files: the kept files are classified side
    // by side, then sorted as indices, and their records made in that order.
    std::pmr::vector<std::optional<FileClassification>> classes(kept.size(), memory);
    // Each task writes only its own slot, so no lock is needed. A slot left empty marks an
    // excluded file.
    base::parallel_for(pool, kept.size(), [&](std::size_t i) {
        if (!is_excluded_build_path(kept[i]->text))
            classes[i] =
                classify(kept[i]->text, [&] { return probe::first_four_bytes(std::filesystem::path(kept[i]->path)); });
    });
    // Equal texts are possible (names that differ only in bytes that are not
    // UTF-8): their walk order decides, as a stable sort keeps it.
    std::pmr::vector<std::pair<std::string_view, std::uint32_t>> order(memory);
    order.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (classes[i]) order.emplace_back(kept[i]->text, static_cast<std::uint32_t>(i));
    std::sort(order.begin(), order.end());
    // Sized in full before the tasks start, so that each can fill its own element.
    std::vector<format::CollectedFile> files(order.size());
    base::parallel_for(pool, order.size(), [&](std::size_t i) {
        const WalkEntry& entry = *kept[order[i].second];
        const FileClassification& classification = *classes[order[i].second];
        files[i] = {entry.text, std::filesystem::path(entry.path), classification.category, classification.executable};
    });
    return files;
}

}  // namespace walked

CompilerResult<std::vector<format::CollectedFile>> collect_build_files(const DetectionReport& report) {
    base::WorkerPool pool;
    base::RunMemory memory;
    // The walk is a temporary that lives until collect returns. The result uses the default
    // allocator, so it outlasts the run's memory.
    return walked::collect(walk_tree(report.effective_root, &pool, &memory), &pool, &memory);
}

}  // namespace quorvel::compiler
