#pragma once
// Build validation: the numbered rules that decide whether a detected build
// folder may be packaged. The report rules judge the DetectionReport; the
// walk rules judge every entry of the folder (symbolic links, unsafe paths,
// case-insensitive collisions, unreadable files). Warnings alone pass.

#include <optional>
#include <string_view>

#include "quorvel/compiler/detection.hpp"
#include "quorvel/compiler/error.hpp"
#include "quorvel/compiler/issues.hpp"

namespace quorvel::compiler {

// A report with passed true and the warnings found, or the Validation error
// carrying every issue (warnings included) in the order found. Unreadable
// entries, unsafe paths, collisions and unreadable files are findings: the
// walk of report.effective_root always runs to its end.
CompilerResult<ValidationReport> validate_distribution(const DetectionReport& report,
                                                       std::optional<std::string_view> target_platform = std::nullopt);

}  // namespace quorvel::compiler
