/*
 * Pins the JSON values made from detection and validation reports by comparing their dumped text,
 * so a renamed key, a changed order or a different form of an absent value shows up. Detection
 * reports go through a conversion that can fail, because they carry a path that may not be text;
 * validation reports convert without a failure case. A real folder built with BuildTree supplies
 * the path that is refused.
 */
#include <gtest/gtest.h>

#include "build_tree.hpp"
#include "quorvel/compiler/detection.hpp"
#include "quorvel/compiler/values.hpp"

namespace fs = std::filesystem;
using namespace quorvel::compiler;
using quorvel::compiler::testing::BuildTree;

// The report is filled in declaration order while the dump has its keys sorted. Lists keep their
// own order: "windows-x86_64" stays ahead of "linux-x86_64".
TEST(DetectionReportToValue, HasTheSixteenFieldsWithSortedKeys) {
    DetectionReport report{
        .effective_root = "/builds/MyGame-1.0-pc",
        .game_name_guess = "MyGame",
        .renpy_version = "8.1.3",
        .python_version = "3.9",
        .detected_platforms = {"windows-x86_64", "linux-x86_64"},
        .primary_platform = "windows-x86_64",
        .architecture = "x86_64",
        .candidate_entry_points = {"MyGame.exe"},
        .selected_entry_point = "MyGame.exe",
        .has_renpy_dir = true,
        .has_game_dir = true,
        .has_lib_dir = false,
        .rpa_archives = {"game/archive.rpa"},
        .rpyc_count = 12,
        .native_libraries = {},
        .requires_admin_manifest = true,
    };
    auto value = detection_report_to_value(report);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->dump(),
              R"({"architecture":"x86_64","candidate_entry_points":["MyGame.exe"],)"
              R"("detected_platforms":["windows-x86_64","linux-x86_64"],"effective_root":"/builds/MyGame-1.0-pc",)"
              R"("game_name_guess":"MyGame","has_game_dir":true,"has_lib_dir":false,"has_renpy_dir":true,)"
              R"("native_libraries":[],"primary_platform":"windows-x86_64","python_version":"3.9",)"
              R"("renpy_version":"8.1.3","requires_admin_manifest":true,"rpa_archives":["game/archive.rpa"],)"
              R"("rpyc_count":12,"selected_entry_point":"MyGame.exe"})");

    // An unset optional reads as null, but an emptied list stays an empty array, so a consumer can
    // iterate it without a null check.
    report.python_version.reset();
    report.selected_entry_point.reset();
    report.candidate_entry_points.clear();
    auto absent = detection_report_to_value(report);
    EXPECT_TRUE((*absent)["python_version"].is_null());
    EXPECT_TRUE((*absent)["selected_entry_point"].is_null());
    EXPECT_EQ((*absent)["candidate_entry_points"].dump(), "[]");
}

TEST(DetectionReportToValue, RefusesARootThatIsNotUtf8) {
    // In UTF-8 the byte E9 opens a three-byte sequence; here the name ends after it, so the path
    // is not valid text.
    BuildTree tree("caf\xE9");
    tree.file("game/script.rpyc");
    auto report = detect_build_dir(tree.root());
    ASSERT_TRUE(report);
    // The guessed name is made readable by putting U+FFFD (EF BF BD) in place of the bad byte,
    // whereas the root is refused: a path altered that way would name another folder.
    EXPECT_EQ(report->game_name_guess, "caf\xEF\xBF\xBD");
    auto value = detection_report_to_value(*report);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message(), "path contains invalid UTF-8 characters");
}

TEST(ValidationValues, IssuesAndReportsWithSortedKeys) {
    // passed is true although the list holds an error: the conversion writes the flag as given and
    // does not derive it from the issues. The issues keep their order, and a warning built without
    // an expected value gets null.
    ValidationReport report{
        true,
        {warning_issue("QVL-1011", "Executable manifest requests administrator privileges (requireAdministrator).",
                       "Remove it."),
         error_issue("QVL-1004", "Missing required Ren'Py engine component.", "renpy/", "Upload it.")}};
    EXPECT_EQ(validation_report_to_value(report).dump(),
              R"({"issues":[{"code":"QVL-1011","expected":null,)"
              R"("message":"Executable manifest requests administrator privileges (requireAdministrator).",)"
              R"("severity":"warning","suggested_action":"Remove it."},)"
              R"({"code":"QVL-1004","expected":"renpy/","message":"Missing required Ren'Py engine component.",)"
              R"("severity":"error","suggested_action":"Upload it."}],"passed":true})");
    EXPECT_EQ(validation_report_to_value(ValidationReport{true, {}}).dump(), R"({"issues":[],"passed":true})");
}
