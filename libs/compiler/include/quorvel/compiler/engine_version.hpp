#pragma once
// The engine facts that detection reads from names and texts: the Ren'Py
// version in a version file and the Python version in a library file's name.

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::compiler {

// The number of leading lines of a version file that are looked at.
inline constexpr std::size_t kVersionLinesExamined = 80;

// The first version found in the first 80 lines of the text, as its numbers
// joined with "." (two or three of them): from a line that is a parenthesised
// tuple, such as "(8, 1, 3)", or from the parentheses of a line that holds
// "version_tuple" or "version =". Lines end at line feeds and are trimmed of
// Unicode white space. The text must be valid UTF-8.
std::optional<std::string> renpy_version_in_text(std::string_view text);

// The Python version named by a library file, given its name lower-cased:
// "python311.dll" gives "3.11", "python39.dll" "3.9", "libpython3.9.so" and
// "python3.dll" nothing. Only names that begin with "python3" and end in
// ".dll" or hold ".so" are considered.
std::optional<std::string> python_version_from_library_name(std::string_view lower_name);

}  // namespace quorvel::compiler
