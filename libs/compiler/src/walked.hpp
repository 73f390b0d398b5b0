#pragma once
// Detection, validation and collection over one walk of the effective root,
// so that a compile walks the tree once; each public function walks it
// itself and calls these.

#include <filesystem>
#include <optional>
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
void detect(DetectionReport& report, const std::vector<WalkStep>& walk,
            std::optional<std::string_view> platform_override);

// What the walk rules learn of one file by itself, apart from the other
// files: whether the path rules refuse it, else whether it opens.
struct FileFinding {
    bool examined = false;                  // a file neither excluded nor a link or folder
    std::optional<std::string> refused;     // the path rules' text
    std::string lower;                      // else the relative text lower-cased, for collisions
    std::optional<base::IoError> unopened;  // the failure to open it
};

// One finding a step of the walk; the files are opened side by side on the
// pool's threads.
std::vector<FileFinding> examine_files(const std::vector<WalkStep>& walk, base::WorkerPool* pool);

// The report rules, then the walk rules in walk order, as one pass makes them.
CompilerResult<ValidationReport> validate(const DetectionReport& report, std::optional<std::string_view> target,
                                          const std::vector<WalkStep>& walk, const std::vector<FileFinding>& findings);

// Fails with the walk's first failure in walk order before reading any file.
CompilerResult<std::vector<format::CollectedFile>> collect(const std::vector<WalkStep>& walk, base::WorkerPool* pool);

}  // namespace quorvel::compiler::walked
