/*
 * Decides whether a '/'-separated path may be used, and joins an accepted one to an extraction
 * root. validate_normalized_path holds the rules, first for the path as a whole and then segment
 * by segment; check_extract_path adds nothing to them. safe_extract_path runs the same rules
 * first, then has std::filesystem parse each segment before appending it, so that the platform's
 * own idea of a name must agree. A refusal carries the path and the reason.
 */
#include "quorvel/format/paths.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace quorvel::format {

namespace {

constexpr std::array<std::string_view, 22> kReservedDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::unexpected<ContainerError> unsafe(std::string_view path, std::string reason) {
    return fail(container_error::UnsafePath{std::string(path), std::move(reason)});
}

// Calls visit(segment) for each '/'-separated segment, stopping at the first
// failure it returns.
template <typename Visit>
Result<void> for_each_segment(std::string_view path, Visit visit) {
    // An empty segment is visited too: "a//b" gives "a", "" and "b". That is how the visitor gets
    // to refuse doubled slashes.
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find('/', start);
        std::string_view segment =
            path.substr(start, end == std::string_view::npos ? path.size() - start : end - start);
        if (auto checked = visit(segment); !checked) return checked;
        if (end == std::string_view::npos) return {};
        start = end + 1;
    }
}

}  // namespace

Result<void> validate_normalized_path(std::string_view path) {
    // The emptiness test has to come first, since front() and back() below need at least one
    // character.
    if (path.empty()) return unsafe(path, "path cannot be empty");
    if (path.size() > kMaxNormalizedPathBytes) return unsafe(path, "path exceeds maximum length");
    if (path.front() == '/' || path.back() == '/') return unsafe(path, "leading or trailing '/' is prohibited");
    if (path.find('\\') != std::string_view::npos)
        return unsafe(path, "backslashes are prohibited; use forward-slash normalized paths");
    if (path.find(':') != std::string_view::npos) return unsafe(path, "drive designators or ':' are prohibited");
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // be refused as below 0x20.
    if (std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return unsafe(path, "control characters or NUL bytes are prohibited");

    return for_each_segment(path, [&](std::string_view segment) -> Result<void> {
        if (segment.empty() || segment == "." || segment == "..")
            return unsafe(path, "empty, '.', or '..' path traversal segment detected");
        if (segment.back() == ' ' || segment.back() == '.')
            return unsafe(path, "segment ends with trailing space or dot (unsafe on Windows)");
        // Windows reserves these names with an extension too, so just the part before the first
        // dot is compared: "con.tar.gz" gives "con" and is refused, "console.txt" gives "console"
        // and passes.
        std::string_view stem = segment.substr(0, segment.find('.'));
        for (auto name : kReservedDeviceNames)
            if (equals_ignoring_ascii_case(stem, name))
                return unsafe(path, fmt::format("Windows reserved device name '{}'", segment));
        return {};
    });
}

Result<void> check_extract_path(std::string_view path) {
    // A segment that passes the rules (not empty, "." or "..", no '/') parses
    // as exactly one plain name on POSIX, so the rules are all there is.
    return validate_normalized_path(path);
}

Result<std::filesystem::path> safe_extract_path(const std::filesystem::path& root, std::string_view path) {
    if (auto valid = validate_normalized_path(path); !valid) return std::unexpected(valid.error());
    std::filesystem::path result = root;
    auto appended = for_each_segment(path, [&](std::string_view segment) -> Result<void> {
        // Parsed on its own, a segment must be exactly one ordinary name.
        std::filesystem::path parsed{std::string(segment)};
        auto components = std::distance(parsed.begin(), parsed.end());
        // Appending a path that has a root can replace what was there before, so such a segment
        // must be refused before the /= below.
        if (components != 1 || parsed.has_root_path() || parsed.filename() != parsed || parsed == "." || parsed == "..")
            return unsafe(path, "invalid OS path component during extraction");
        result /= parsed;
        return {};
    });
    if (!appended) return std::unexpected(appended.error());
    return result;
}

}  // namespace quorvel::format
