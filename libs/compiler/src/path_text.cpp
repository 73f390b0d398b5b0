/*
 * Turns paths into UTF-8 text and picks out their last component. The work is done on the bytes of
 * the native path without asking the file system, so links and ".." stay unresolved. Ill-formed
 * bytes are converted lossily, so the result is not sure to name the same file again.
 */
#include "quorvel/compiler/path_text.hpp"

#include <string_view>
#include <vector>

#include "quorvel/base/utf8.hpp"

namespace quorvel::compiler {

namespace {

// The components of a native path, as byte views into it.
std::vector<std::string_view> components_of(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    if (!path.empty() && path.front() == '/') {
        out.push_back(path.substr(0, 1));
        while (i < path.size() && path[i] == '/') ++i;
    }
    while (i < path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        // Repeated and trailing slashes give empty pieces, which are dropped: "a//b/./c/" gives a,
        // b, c.
        std::string_view piece = path.substr(i, end - i);
        // "." survives only as the very first component.
        if (!piece.empty() && (piece != "." || out.empty())) out.push_back(piece);
        i = end + 1;
    }
    return out;
}

}  // namespace

std::string to_forward_slash_path(const std::filesystem::path& path) {
    std::string out;
    for (std::string_view component : components_of(path.native())) {
        if (!out.empty()) out.push_back('/');
        out += base::lossy_utf8(component);
    }
    return out;
}

std::string path_display(const std::filesystem::path& path) { return base::lossy_utf8(path.native()); }

std::optional<std::string> last_plain_component(const std::filesystem::path& path) {
    auto components = components_of(path.native());
    if (components.empty()) return std::nullopt;
    std::string_view last = components.back();
    // These name no entry of their own. "a/b/" and "a/b/." both give "b", while "a/.." gives
    // nullopt.
    if (last == "/" || last == "." || last == "..") return std::nullopt;
    return base::lossy_utf8(last);
}

}  // namespace quorvel::compiler
