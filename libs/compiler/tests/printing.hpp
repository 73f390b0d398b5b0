/*
 * Lets GoogleTest print reports and issues in failed comparisons; it finds PrintTo by
 * argument-dependent lookup, so the overloads must stay in their types' namespace.
 */
#pragma once
// Readable failure output for the packager's records.

#include <ostream>

#include "quorvel/compiler/detection.hpp"
#include "quorvel/compiler/values.hpp"

namespace quorvel::compiler {

// If conversion fails, the error's message is printed instead.
inline void PrintTo(const DetectionReport& report, std::ostream* out) {
    auto value = detection_report_to_value(report);
    *out << (value ? value->dump(2) : value.error().message());
}

inline void PrintTo(const ValidationIssue& issue, std::ostream* out) {
    *out << validation_issue_to_value(issue).dump();
}

}  // namespace quorvel::compiler
