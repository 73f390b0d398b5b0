#pragma once
// Paths as text. A file name on this system is a run of bytes; as text, each
// byte sequence that is not valid UTF-8 shows as U+FFFD.

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::compiler {

// The text form of a relative path: its components in order, each as text,
// joined with '/'. Components are split the way this platform splits them
// (at '/'); repeated separators and "." components after the first are
// dropped and a trailing separator is ignored, so "game//./x/" gives
// "game/x". A root component has the text "/"; an empty path gives the empty
// text. The packager passes only paths below a folder, of plain names.
std::string to_forward_slash_path(const std::filesystem::path& path);

// The whole path as text, as it was given.
std::string path_display(const std::filesystem::path& path);

// The last component of a path as text, unless the path ends in a root, a
// "." or a ".." (or is empty): "build/" and "build/." give "build".
std::optional<std::string> last_plain_component(const std::filesystem::path& path);

}  // namespace quorvel::compiler
