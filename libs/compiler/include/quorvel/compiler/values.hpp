#pragma once
// The JSON values of the packager's findings, as the validate-folder command
// answers them. They are untyped values, so their keys come out sorted.

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvel/compiler/detection.hpp"
#include "quorvel/compiler/issues.hpp"

namespace quorvel::compiler {

// An effective root whose bytes are not UTF-8 has no JSON text.
struct InvalidUtf8Path {
    std::string message() const { return "path contains invalid UTF-8 characters"; }
};

// The sixteen fields of the report; absent texts are null.
std::expected<nlohmann::json, InvalidUtf8Path> detection_report_to_value(const DetectionReport& report);

// {code, expected (null when absent), message, severity, suggested_action}.
nlohmann::json validation_issue_to_value(const ValidationIssue& issue);

// {issues, passed}.
nlohmann::json validation_report_to_value(const ValidationReport& report);

}  // namespace quorvel::compiler
