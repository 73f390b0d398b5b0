#pragma once
// Detection, validation and collection over one walk of the effective root,
// so that a compile walks the tree once; each public function walks it
// itself and calls these.

#include <filesystem>
#include <memory_resource>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quorvel/base/io.hpp"
#include "quorvel/compiler/detection.hpp"
#include "quorvel/compiler/error.hpp"
#include "quorvel/compiler/issues.hpp"
#include "quorvel/compiler/walk.hpp"
#include "quorvel/format/records.hpp"

namespace quorvel::base {
class WorkerPool;
}

namespace quorvel::compiler::walked {

// The input check, the effective root and the three folder flags: what
// detection learns before the walk (fails with InputNotDirectory).
CompilerResult<DetectionReport> start_detection(const std::filesystem::path& input_dir);

// The rest of the report, from the walk of its effective root.
void detect(DetectionReport& report, std::span<const WalkStep> walk, std::optional<std::string_view> platform_override);

// What the walk rules learn of one file by itself, apart from the other
// files: whether the path rules refuse it, else whether it opens.
struct FileFinding {
    bool examined = false;                  // a file neither excluded nor a link or folder
    std::optional<std::string> refused;     // the path rules' text
    std::string lower;                      // else the relative text lower-cased, for collisions
    std::optional<base::IoError> unopened;  // the failure to open it
};

// One finding a step of the walk, made in `memory`; the files are opened
// side by side on the pool's threads.
std::pmr::vector<FileFinding> examine_files(std::span<const WalkStep> walk, base::WorkerPool* pool,
                                            std::pmr::memory_resource* memory);

// The report rules, then the walk rules in walk order, as one pass makes them.
CompilerResult<ValidationReport> validate(const DetectionReport& report, std::optional<std::string_view> target,
                                          std::span<const WalkStep> walk, std::span<const FileFinding> findings,
                                          std::pmr::memory_resource* memory);

// Fails with the walk's first failure in walk order before reading any file.
// Its passing lists are made in `memory`.
CompilerResult<std::vector<format::CollectedFile>> collect(std::span<const WalkStep> walk, base::WorkerPool* pool,
                                                           std::pmr::memory_resource* memory);

}  // namespace quorvel::compiler::walked
