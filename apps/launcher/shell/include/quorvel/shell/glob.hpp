#pragma once
// Glob patterns over window labels and page addresses, matched against the
// whole text: '*' any run of characters, '?' any one character, "[abc]",
// "[a-z]" and "[!abc]" one character of (or not of) a set, '\' takes the next
// character literally. A pattern is compiled once, when its grant is built.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::shell {

class GlobPattern {
public:
    // Fails with a short text for a '[' without its ']' or a trailing '\'.
    static std::expected<GlobPattern, std::string> compile(std::string_view text);

    bool matches(std::string_view text) const;
    const std::string& text() const { return text_; }

    friend bool operator==(const GlobPattern& a, const GlobPattern& b) { return a.text_ == b.text_; }

private:
    struct Range {
        unsigned char first, last;
    };
    struct Token {
        enum class Kind { literal, any_one, any_run, set } kind;
        unsigned char literal = 0;
        bool negated = false;
        std::vector<Range> ranges;
    };

    static bool token_matches(const Token& token, unsigned char c);

    std::string text_;
    std::vector<Token> tokens_;
};

}  // namespace quorvel::shell
