/*
 * Checks the two functions that read versions out of plain text, using tables of inputs and
 * expected results and no files. renpy_version_in_text scans the opening lines of a file's
 * contents, and python_version_from_library_name looks at a bare file name; both return nullopt
 * when no version is found.
 */
#include <gtest/gtest.h>

#include <string>

#include "quorvel/compiler/engine_version.hpp"

using namespace quorvel::compiler;

// At least two numbers are needed and the first three are kept, so 24040701 is dropped. Items that
// are not numbers are skipped: (8, x, 1, 2) gives 8.1.2. Digits are kept as written, so 01 stays
// 01. A line that yields nothing does not end the search.
TEST(RenpyVersionInText, ReadsTheFirstTupleLineOrVersionAssignment) {
    struct Case {
        std::string text;
        std::optional<std::string> version;
    } cases[] = {
        {"(8, 1, 3)", "8.1.3"},
        {"(7, 4, 11)\n", "7.4.11"},
        {"((8, 2, 0))", "8.2.0"},
        {"(8)", std::nullopt},
        {"()", std::nullopt},
        {"version_tuple = (7, 4, 11, vc_version)", "7.4.11"},
        {"version_tuple = (8, 3, 0, 24040701, 5)", "8.3.0"},
        {"    version = (6, 99)  \r\n", "6.99"},
        {"version_tuple=(8, 1)", "8.1"},
        {"versions = (8, 1)", std::nullopt},  // neither version_tuple nor "version ="
        {"version = 8.1", std::nullopt},
        {"version_tuple = (8, x, 1, 2)", "8.1.2"},
        {"version_tuple = (8 ,  , 01)", "8.01"},
        {"version_tuple = (8, 1", std::nullopt},
        {"\u3000(8, 1, 3)\u00A0", "8.1.3"},  // Unicode white space is trimmed
        {"# header\n\nimport sys\nversion_tuple = (8, 2, 1, vc_version)\nversion_tuple = (9, 9, 9)", "8.2.1"},
        {"(only, words)\nversion_tuple = (7, 5, 3)", "7.5.3"},
        {"(8, 1, 3 ))", "8.1.3"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(renpy_version_in_text(c.text), c.version) << c.text;
}

TEST(RenpyVersionInText, LooksAtTheFirstEightyLinesOnly) {
    std::string padding;
    for (int i = 0; i < 79; ++i) padding += "# line\n";
    EXPECT_EQ(renpy_version_in_text(padding + "version_tuple = (8, 1, 3)\n"), "8.1.3");
    EXPECT_EQ(renpy_version_in_text(padding + "\nversion_tuple = (8, 1, 3)\n"), std::nullopt);
    // A CRLF pair must count as one line ending, or the tuple would land beyond the limit.
    std::string crlf_padding;
    for (int i = 0; i < 79; ++i) crlf_padding += "x\r\n";
    EXPECT_EQ(renpy_version_in_text(crlf_padding + "(7, 4, 11)"), "7.4.11");
}

// The first digit is the major version and the rest the minor, so 311 becomes 3.11.
TEST(PythonVersionFromLibraryName, TakesTheDigitsAfterPython) {
    struct Case {
        const char* name;
        std::optional<std::string> version;
    } cases[] = {
        {"python311.dll", "3.11"},      {"python39.dll", "3.9"},           {"python3.dll", std::nullopt},
        {"python3.9.so", "3.9"},        {"python3.11.so.1.0", "3.11"},     {"python312.so", "3.12"},
        {"python39.zip", std::nullopt}, {"libpython3.9.so", std::nullopt}, {"python27.dll", std::nullopt},
        {"python3..dll", std::nullopt}, {"python39.pyd", std::nullopt},    {"python3x.so", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(python_version_from_library_name(c.name), c.version) << c.name;
}
