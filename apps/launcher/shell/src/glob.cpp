/*
 * Compiles a glob into a list of tokens and matches a whole text against it, not a part of it.
 * compile reports a malformed pattern as an error, so matches works on a well-formed list and
 * cannot fail. Both work on bytes, so '?' takes one byte of a multi-byte character.
 */
#include "quorvel/shell/glob.hpp"

namespace quorvel::shell {

// "a[!0-9]*" becomes three tokens: the literal 'a', a negated set with the range '0' to '9', and a
// run.
std::expected<GlobPattern, std::string> GlobPattern::compile(std::string_view text) {
    GlobPattern pattern;
    pattern.text_ = std::string(text);
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        Token token{};
        if (c == '*') {
            // Runs of '*' match what one does.
            if (!pattern.tokens_.empty() && pattern.tokens_.back().kind == Token::Kind::any_run) continue;
            token.kind = Token::Kind::any_run;
        } else if (c == '?') {
            token.kind = Token::Kind::any_one;
        } else if (c == '\\') {
            // The step moves on to the escaped character, which is taken literally whatever it is;
            // an escaped star matches a star.
            if (++i == text.size()) return std::unexpected("pattern ends with an escape character");
            token.kind = Token::Kind::literal;
            token.literal = static_cast<unsigned char>(text[i]);
        } else if (c == '[') {
            token.kind = Token::Kind::set;
            std::size_t j = i + 1;
            if (j < text.size() && text[j] == '!') {
                token.negated = true;
                ++j;
            }
            // A ']' right after the opening bracket is a member, not the end.
            bool first = true;
            while (j < text.size() && (text[j] != ']' || first)) {
                auto low = static_cast<unsigned char>(text[j]);
                auto high = low;
                // A dash makes a range only between two members. In "[a-]" the character after the
                // dash closes the set, so 'a' and '-' are both members.
                if (j + 2 < text.size() && text[j + 1] == '-' && text[j + 2] != ']') {
                    high = static_cast<unsigned char>(text[j + 2]);
                    j += 2;
                }
                if (high < low) return std::unexpected("range out of order in character set");
                token.ranges.push_back({low, high});
                ++j;
                first = false;
            }
            if (j >= text.size()) return std::unexpected("unclosed character set");
            // Leaves i on the closing bracket, which the loop's own increment then passes.
            i = j;
        } else {
            token.kind = Token::Kind::literal;
            token.literal = c;
        }
        pattern.tokens_.push_back(std::move(token));
    }
    return pattern;
}

bool GlobPattern::token_matches(const Token& token, unsigned char c) {
    switch (token.kind) {
        case Token::Kind::literal: return c == token.literal;
        case Token::Kind::any_one: return true;
        case Token::Kind::set: {
            bool in = false;
            for (const Range& r : token.ranges) in = in || (c >= r.first && c <= r.last);
            // Turns the result round for a negated set: with "[!0-9]", '5' is in the range and
            // fails, 'x' is not and passes.
            return in != token.negated;
        }
        case Token::Kind::any_run: break;
    }
    return false;
}

// Every token but '*' takes exactly one character, so on a mismatch it is
// enough to let the most recent '*' take one more character: O(tokens x text).
bool GlobPattern::matches(std::string_view text) const {
    // t and i are the positions in tokens and text; star equal to the token count means that no
    // '*' has been met. For "*ab" on "aab", the second 'a' fails against 'b', so the star takes
    // one character, and matching resumes at i = 1 and succeeds.
    std::size_t t = 0, i = 0;
    std::size_t star = tokens_.size(), star_text = 0;
    while (i < text.size()) {
        if (t < tokens_.size() && tokens_[t].kind == Token::Kind::any_run) {
            star = t++;
            star_text = i;
        } else if (t < tokens_.size() && token_matches(tokens_[t], static_cast<unsigned char>(text[i]))) {
            ++t;
            ++i;
        } else if (star != tokens_.size()) {
            t = star + 1;
            i = ++star_text;
        } else {
            return false;
        }
    }
    while (t < tokens_.size() && tokens_[t].kind == Token::Kind::any_run) ++t;
    // Tokens left over mean that the text was too short: "a*" matches "a", but "a?" does not. An
    // empty pattern matches just the empty text.
    return t == tokens_.size();
}

}  // namespace quorvel::shell
