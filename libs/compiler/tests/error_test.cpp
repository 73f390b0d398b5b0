/*
 * Pins the exact text shown to users for compiler errors and validation issues, down to blank
 * lines. Errors and issues are built in memory, rendered and compared with literals, so a change
 * of wording has to be made here as well.
 */
#include <gtest/gtest.h>

#include "quorvel/compiler/error.hpp"

namespace fs = std::filesystem;
using namespace quorvel::compiler;
namespace format = quorvel::format;

// Wrapped errors keep their own text behind a prefix naming the kind. message() and
// format_compiler_error must agree. A validation error without issues still prints its heading and
// the blank line after it.
TEST(CompilerError, RendersEachVariantsText) {
    struct Case {
        CompilerError error;
        std::string text;
    } cases[] = {
        {compiler_error::Io{quorvel::base::IoError::from_errno(13)}, "I/O error: Permission denied (os error 13)"},
        {compiler_error::Format{format::ContainerError(
             format::container_error::MalformedAuthentication{"cannot publish unsigned .qvl container"})},
         "Format error: Container authentication block missing or malformed: cannot publish unsigned .qvl container"},
        {compiler_error::Walk{WalkError{"/b/game", quorvel::base::IoError::from_errno(2)}},
         "Directory walk error: cannot read '/b/game': No such file or directory (os error 2)"},
        {compiler_error::InputNotDirectory{"builds/My Game"},
         "Input build directory does not exist or is not a directory: 'builds/My Game'"},
        {compiler_error::Validation{{}}, "BUILD VALIDATION FAILED\n\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.text);
        EXPECT_EQ(format_compiler_error(c.error), c.text);
    }
}

// An issue without expected text leaves out the whole Expected block, heading included.
// warning_issue takes no such text, and a warning is printed under the same Error heading as an
// error.
TEST(FormatValidationIssue, ShowsTheExpectedTextOnlyWhenThereIsOne) {
    EXPECT_EQ(format_validation_issue(error_issue("QVL-1006", "Missing lib.", "lib/", "Add it.")),
              "Error QVL-1006:\nMissing lib.\n\nExpected:\nlib/\n\nSuggested action:\nAdd it.");
    EXPECT_EQ(format_validation_issue(error_issue("QVL-1007", "A link.", std::nullopt, "Replace it.")),
              "Error QVL-1007:\nA link.\n\nSuggested action:\nReplace it.");
    EXPECT_EQ(format_validation_issue(warning_issue("QVL-1012", "Several.", "Choose.")),
              "Error QVL-1012:\nSeveral.\n\nSuggested action:\nChoose.");

    // Issues keep their given order, and the --- rule stands between them, not after the last.
    CompilerError two = compiler_error::Validation{
        {error_issue("QVL-1004", "M1", "renpy/", "A1"), warning_issue("QVL-1011", "M2", "A2")}};
    EXPECT_EQ(two.message(),
              "BUILD VALIDATION FAILED\n\nError QVL-1004:\nM1\n\nExpected:\nrenpy/\n\nSuggested action:\nA1"
              "\n\n---\n\nError QVL-1011:\nM2\n\nSuggested action:\nA2");
}
