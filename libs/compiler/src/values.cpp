/*
 * Converts detection and validation reports into JSON values. An absent optional text becomes null
 * instead of a missing key, so each kind of object has the same keys every time. A validation
 * report nests the values of its issues in their original order. Only the detection report can
 * return an error, when its root path is not valid UTF-8.
 */
#include "quorvel/compiler/values.hpp"

#include "quorvel/base/utf8.hpp"

namespace quorvel::compiler {

namespace {

nlohmann::json optional_text(const std::optional<std::string>& value) {
    // Both branches are spelled as json because the conditional operator needs one common type.
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

std::expected<nlohmann::json, InvalidUtf8Path> detection_report_to_value(const DetectionReport& report) {
    const std::string& root = report.effective_root.native();
    // A native path may hold any bytes, but nlohmann::json by default throws on ill-formed UTF-8
    // when it is dumped, so such a root is refused before it enters the value.
    if (!base::is_valid_utf8(root)) return std::unexpected(InvalidUtf8Path{});
    return nlohmann::json{
        {"effective_root", root},
        {"game_name_guess", report.game_name_guess},
        {"renpy_version", report.renpy_version},
        {"python_version", optional_text(report.python_version)},
        {"detected_platforms", report.detected_platforms},
        {"primary_platform", report.primary_platform},
        {"architecture", report.architecture},
        {"candidate_entry_points", report.candidate_entry_points},
        {"selected_entry_point", optional_text(report.selected_entry_point)},
        {"has_renpy_dir", report.has_renpy_dir},
        {"has_game_dir", report.has_game_dir},
        {"has_lib_dir", report.has_lib_dir},
        {"rpa_archives", report.rpa_archives},
        {"rpyc_count", report.rpyc_count},
        {"native_libraries", report.native_libraries},
        {"requires_admin_manifest", report.requires_admin_manifest},
    };
}

nlohmann::json validation_issue_to_value(const ValidationIssue& issue) {
    return nlohmann::json{
        {"code", issue.code},
        {"severity", severity_word(issue.severity)},
        {"message", issue.message},
        {"expected", optional_text(issue.expected)},
        {"suggested_action", issue.suggested_action},
    };
}

nlohmann::json validation_report_to_value(const ValidationReport& report) {
    // Starting from array() makes a report without issues give [] and not null, which a
    // default-constructed json would be.
    nlohmann::json issues = nlohmann::json::array();
    for (const ValidationIssue& issue : report.issues) issues.push_back(validation_issue_to_value(issue));
    return nlohmann::json{{"passed", report.passed}, {"issues", std::move(issues)}};
}

}  // namespace quorvel::compiler
