/*
 * Finds version strings by scanning text, either in the lines of a source file or in the file name
 * of a Python library. For source text, the leading lines are trimmed and tried one at a time, and
 * the first that yields a version ends the search. Each line is tried as a bare tuple and then as
 * an assignment, and both routes end in the same tuple parser. No state is kept between calls, and
 * nullopt means that nothing was recognised.
 */
#include "quorvel/compiler/engine_version.hpp"

#include <algorithm>
#include <vector>

#include "text.hpp"

namespace quorvel::compiler {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// "8, 1, 3" gives 8.1.3: the first three pieces between commas that are
// plain decimal digits once trimmed; at least two of them.
std::optional<std::string> parse_version_tuple(std::string_view inner) {
    std::vector<std::string_view> numbers;
    std::size_t start = 0;
    // After a trailing comma start equals inner.size(), where substr still gives an empty piece;
    // the last piece moves start one past that and ends the loop.
    while (numbers.size() < 3 && start <= inner.size()) {
        std::size_t comma = inner.find(',', start);
        if (comma == std::string_view::npos) comma = inner.size();
        std::string_view piece = text::trim_white_space(inner.substr(start, comma - start));
        // A piece that is not all digits is skipped without ending the parse, so "8, x, 3" gives
        // 8.3.
        if (!piece.empty() && std::all_of(piece.begin(), piece.end(), is_ascii_digit)) numbers.push_back(piece);
        start = comma + 1;
    }
    if (numbers.size() < 2) return std::nullopt;
    std::string version(numbers[0]);
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        version.push_back('.');
        version.append(numbers[i]);
    }
    return version;
}

std::optional<std::string> version_in_line(std::string_view line) {
    if (line.starts_with('(') && line.ends_with(')')) {
        auto is_paren = [](char c) { return c == '(' || c == ')'; };
        std::size_t begin = 0, end = line.size();
        while (begin < end && is_paren(line[begin])) ++begin;
        while (end > begin && is_paren(line[end - 1])) --end;
        // All outer parentheses are gone by now, so "((8, 1, 3))" parses too. A failure here falls
        // through to the assignment test instead of giving up on the line.
        if (auto version = parse_version_tuple(line.substr(begin, end - begin))) return version;
    }
    if (line.find("version_tuple") != std::string_view::npos || line.find("version =") != std::string_view::npos) {
        std::size_t open = line.find('(');
        if (open == std::string_view::npos) return std::nullopt;
        std::size_t close = line.find(')', open);
        if (close == std::string_view::npos) return std::nullopt;
        // For "version_tuple = (7, 4, 11)" the text between the first '(' and the next ')' is "7,
        // 4, 11", which gives 7.4.11.
        return parse_version_tuple(line.substr(open + 1, close - open - 1));
    }
    return std::nullopt;
}

}  // namespace

// The text must be valid UTF-8, because trimming decodes whole characters.
std::optional<std::string> renpy_version_in_text(std::string_view text) {
    std::size_t start = 0;
    for (std::size_t line = 0; line < kVersionLinesExamined && start < text.size(); ++line) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        // A carriage return before the line feed is white space, trimmed here.
        if (auto version = version_in_line(text::trim_white_space(text.substr(start, end - start)))) return version;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> python_version_from_library_name(std::string_view lower_name) {
    if (!lower_name.starts_with("python3")) return std::nullopt;
    // ".so" may stand anywhere in the name, so that a numbered library such as "python3.9.so.1.0"
    // is accepted.
    if (!lower_name.ends_with(".dll") && lower_name.find(".so") == std::string_view::npos) return std::nullopt;
    std::string_view rest = lower_name.substr(6);  // after "python"
    std::size_t taken = 0;
    while (taken < rest.size() && (is_ascii_digit(rest[taken]) || rest[taken] == '.')) ++taken;
    // The run can take in the dot of the extension: "39.dll" gives "39.", which is why trailing
    // dots are stripped next.
    std::string_view digits = rest.substr(0, taken);
    while (!digits.empty() && digits.back() == '.') digits.remove_suffix(1);
    // "python3.dll" leaves only "3", which tells no minor version.
    if (digits.size() < 2) return std::nullopt;
    if (digits.find('.') != std::string_view::npos) return std::string(digits);
    // Only the first digit is the major version; the rest is the minor, so "310" gives 3.10.
    std::string version(1, digits.front());  // "39" reads as 3.9
    version.push_back('.');
    version.append(digits.substr(1));
    return version;
}

}  // namespace quorvel::compiler
