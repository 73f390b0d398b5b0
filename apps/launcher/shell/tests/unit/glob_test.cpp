#include <gtest/gtest.h>

#include "quorvel/shell/glob.hpp"

namespace quorvel::shell {
namespace {

TEST(GlobPattern, MatchesWholeTexts) {
    struct Case {
        std::string pattern, text;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"main", "main", true},
        {"main", "mai", false},
        {"main", "main2", false},
        {"main", "Main", false},
        {"", "", true},
        {"", "x", false},
        {"*", "", true},
        {"*", "anything", true},
        {"m*n", "main", true},
        {"m*n", "mainx", false},
        {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        {"?ain", "main", true},
        {"?ain", "ain", false},
        {"[mp]ain", "pain", true},
        {"[!mp]ain", "pain", false},
        {"[!mp]ain", "rain", true},
        {"win-[0-9]", "win-7", true},
        {"win-[0-9]", "win-x", false},
        {"[]]", "]", true},
        {"\\*", "*", true},
        {"\\*", "x", false},
        {"https://*.example.org/*", "https://a.example.org/p", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern + " / " + c.text);
        auto pattern = GlobPattern::compile(c.pattern);
        ASSERT_TRUE(pattern) << pattern.error();
        EXPECT_EQ(pattern->matches(c.text), c.matches);
    }
}

TEST(GlobPattern, RefusesPatternsThatDoNotCompile) {
    EXPECT_EQ(GlobPattern::compile("[main").error(), "unclosed character set");
    EXPECT_EQ(GlobPattern::compile("main\\").error(), "pattern ends with an escape character");
    EXPECT_EQ(GlobPattern::compile("[z-a]").error(), "range out of order in character set");
}

}  // namespace
}  // namespace quorvel::shell
