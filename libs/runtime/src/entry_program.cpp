/*
 * Picks the program to start for a release: an entry point not ending in ".exe" is returned
 * unchanged, while "Game.exe" gives "Game.sh" if the manifest lists it, else a top-level ".sh"
 * file, else nothing.
 */
#include "quorvel/runtime/entry_program.hpp"

#include <algorithm>
#include <vector>

namespace quorvel::runtime {

namespace {

// Only the text's letters are folded, so the suffix must be given in lower case.
bool ends_with_ascii_nocase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) { return (b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b) == a; });
}

}  // namespace

std::optional<std::string> entry_program(const format::ReleaseManifest& manifest, std::string_view entry_point) {
    if (!ends_with_ascii_nocase(entry_point, ".exe")) return std::string(entry_point);

    const std::string beside = std::string(entry_point.substr(0, entry_point.size() - 4)) + ".sh";
    std::vector<std::string_view> top_level;
    for (const auto& file : manifest.files) {
        if (file.path == beside) return beside;
        if (file.path.find('/') == std::string::npos && ends_with_ascii_nocase(file.path, ".sh"))
            top_level.push_back(file.path);
    }
    if (top_level.empty()) return std::nullopt;
    // Taking the smallest name makes the choice independent of the manifest's order.
    return std::string(*std::min_element(top_level.begin(), top_level.end()));
}

}  // namespace quorvel::runtime
