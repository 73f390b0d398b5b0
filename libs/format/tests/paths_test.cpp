/*
 * Checks that path validation accepts or refuses each sample with the exact reason text, and that
 * joining a path onto a target directory applies the same refusal. The table test goes through a
 * helper that reduces a validation result to a plain string, so accepted and refused paths sit in
 * one table. The other tests also compare the full error message, which wraps the path and the
 * reason.
 */
#include <gtest/gtest.h>

#include "quorvel/format/paths.hpp"

using namespace quorvel::format;

namespace {

// These texts are compared in full, so rewording a reason in the validator breaks the tests until
// the text here matches.
constexpr const char* kEmpty = "empty, '.', or '..' path traversal segment detected";
constexpr const char* kTrailing = "segment ends with trailing space or dot (unsafe on Windows)";
constexpr const char* kSlash = "leading or trailing '/' is prohibited";
constexpr const char* kBackslash = "backslashes are prohibited; use forward-slash normalized paths";
constexpr const char* kColon = "drive designators or ':' are prohibited";
constexpr const char* kControl = "control characters or NUL bytes are prohibited";

// Returns an empty string for an accepted path, otherwise the reason; along the way it checks that
// the error carries the path unchanged.
std::string reason(std::string_view path) {
    auto r = validate_normalized_path(path);
    if (r) return "";
    auto* unsafe = r.error().get<container_error::UnsafePath>();
    EXPECT_NE(unsafe, nullptr);
    EXPECT_EQ(unsafe->path, path);
    return unsafe ? unsafe->reason : "";
}

}  // namespace

TEST(NormalizedPath, RulesInTheirOrder) {
    struct Case {
        std::string path;
        std::string reason;  // empty: valid
    };
    // Rows that break two rules pin which is reported: "/con" gives the slash reason, not the
    // device name. Device names match in either case up to the first dot, so "aux.tar.gz" is
    // refused but "console.txt" passes. The explicit length on "a\0b" keeps the bytes after the
    // NUL.
    const std::vector<Case> cases = {
        {"game/script.rpy", ""},
        {"", "path cannot be empty"},
        {std::string(2048, 'a'), ""},
        {std::string(2049, 'a'), "path exceeds maximum length"},
        {"/game/a", kSlash},
        {"game/a/", kSlash},
        {"/con", kSlash},
        {"game\\a", kBackslash},
        {"a\\b:c", kBackslash},
        {"C:/game", kColon},
        {"game:stream", kColon},
        {std::string("con\x01", 4), kControl},
        {std::string("a\0b", 3), kControl},
        {"a//con", kEmpty},
        {"a/./b", kEmpty},
        {"../a", kEmpty},
        {"a/..", kEmpty},
        {"a//b", kEmpty},
        {"a/.hidden", ""},
        {"a/...b", ""},
        {"a/b.", kTrailing},
        {"a/b ", kTrailing},
        {"con", "Windows reserved device name 'con'"},
        {"CON", "Windows reserved device name 'CON'"},
        {"game/Con.txt", "Windows reserved device name 'Con.txt'"},
        {"aux.tar.gz", "Windows reserved device name 'aux.tar.gz'"},
        {"game/lpt9/x", "Windows reserved device name 'lpt9'"},
        {"nul.dat", "Windows reserved device name 'nul.dat'"},
        {"com10", ""},
        {"COM0", ""},
        {"LPT0.txt", ""},
        {"console.txt", ""},
        {".con", ""},
        {"con_x", ""},
        {"lpt1 .txt", ""},
        {"\xC3\xA9t\xC3\xA9/\xE6\x96\x87\xE5\xAD\x97", ""},
        {"a*?<>|\"\x7F", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(reason(c.path), c.reason) << c.path;
}

TEST(NormalizedPath, LengthCountsBytes) {
    std::string two_byte;
    // 1024 two-byte characters make exactly 2048 bytes, the longest accepted; one more byte is
    // refused.
    for (int i = 0; i < 1024; ++i) two_byte += "\xC3\xA9";
    EXPECT_EQ(reason(two_byte), "");
    EXPECT_EQ(reason(two_byte + "a"), "path exceeds maximum length");
    auto r = validate_normalized_path(std::string(2049, 'a'));
    EXPECT_EQ(r.error().message(),
              "Unsafe or invalid normalized path '" + std::string(2049, 'a') + "': path exceeds maximum length");
    EXPECT_EQ(validate_normalized_path("").error().message(),
              "Unsafe or invalid normalized path '': path cannot be empty");
}

TEST(SafeExtractPath, JoinsOneLevelPerSegment) {
    auto joined = safe_extract_path("/root/target", "game/script.rpy");
    // Stops the test here on failure, since the next line dereferences the result.
    ASSERT_TRUE(joined);
    EXPECT_EQ(*joined, std::filesystem::path("/root/target") / "game" / "script.rpy");

    // Refused even though the ".." would only lead back to the target directory itself.
    auto refused = safe_extract_path("/root/target", "game/../x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Unsafe or invalid normalized path 'game/../x': empty, '.', or '..' path traversal segment detected");
}
