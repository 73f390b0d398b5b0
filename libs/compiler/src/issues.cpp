/*
 * Builds validation issues and renders them as text. The two makers fix the severity and move
 * their strings into the issue; a warning made here has no expected text, so its rendering leaves
 * out that section. The rendering ends without a line feed, which leaves the separator between
 * issues to the caller.
 */
#include "quorvel/compiler/issues.hpp"

#include <fmt/format.h>

namespace quorvel::compiler {

std::string_view severity_word(IssueSeverity severity) {
    return severity == IssueSeverity::Error ? "error" : "warning";
}

ValidationIssue error_issue(std::string code, std::string message, std::optional<std::string> expected,
                            std::string suggested_action) {
    return {std::move(code), IssueSeverity::Error, std::move(message), std::move(expected),
            std::move(suggested_action)};
}

ValidationIssue warning_issue(std::string code, std::string message, std::string suggested_action) {
    return {std::move(code), IssueSeverity::Warning, std::move(message), std::nullopt, std::move(suggested_action)};
}

std::string format_validation_issue(const ValidationIssue& issue) {
    std::string out = fmt::format("Error {}:\n{}\n", issue.code, issue.message);
    if (issue.expected) out += fmt::format("\nExpected:\n{}\n", *issue.expected);
    out += fmt::format("\nSuggested action:\n{}", issue.suggested_action);
    return out;
}

}  // namespace quorvel::compiler
