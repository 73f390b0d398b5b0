#pragma once
// The findings of build validation: one issue per broken rule, with its code,
// severity, message, optional expected text and suggested action.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::compiler {

enum class IssueSeverity { Error, Warning };

// "error" or "warning".
std::string_view severity_word(IssueSeverity severity);

struct ValidationIssue {
    std::string code;
    IssueSeverity severity = IssueSeverity::Error;
    std::string message;
    std::optional<std::string> expected;  // only errors carry one
    std::string suggested_action;

    friend bool operator==(const ValidationIssue&, const ValidationIssue&) = default;
};

struct ValidationReport {
    bool passed = false;
    std::vector<ValidationIssue> issues;  // in the order found

    friend bool operator==(const ValidationReport&, const ValidationReport&) = default;
};

ValidationIssue error_issue(std::string code, std::string message, std::optional<std::string> expected,
                            std::string suggested_action);
// A warning never carries an expected text.
ValidationIssue warning_issue(std::string code, std::string message, std::string suggested_action);

// "Error {code}:\n{message}\n", then "\nExpected:\n{expected}\n" when there
// is an expected text, then "\nSuggested action:\n{action}". The heading says
// "Error" whatever the severity.
std::string format_validation_issue(const ValidationIssue& issue);

}  // namespace quorvel::compiler
