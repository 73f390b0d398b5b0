#pragma once
// Detection, validation and collection over one walk of the effective root,
// so that a compile walks the tree once; each public function walks it
// itself and calls these.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "quorvel/compiler/detection.hpp"
#include "quorvel/compiler/error.hpp"
#include "quorvel/compiler/issues.hpp"
#include "quorvel/compiler/walk.hpp"
#include "quorvel/format/records.hpp"

namespace quorvel::base {
class WorkerPool;
}

namespace quorvel::compiler::walked {

// The detection, and in `walk` the walk of its effective root.
CompilerResult<DetectionReport> detect(const std::filesystem::path& input_dir,
                                       std::optional<std::string_view> platform_override, base::WorkerPool* pool,
                                       std::vector<WalkStep>& walk);

// The files are opened side by side on the pool's threads; the findings come
// in walk order as one pass would make them.
CompilerResult<ValidationReport> validate(const DetectionReport& report, std::optional<std::string_view> target,
                                          const std::vector<WalkStep>& walk, base::WorkerPool* pool);

// Fails with the walk's first failure in walk order before reading any file.
CompilerResult<std::vector<format::CollectedFile>> collect(const std::vector<WalkStep>& walk, base::WorkerPool* pool);

}  // namespace quorvel::compiler::walked
