#pragma once
// Writing bytes into generated C++ sources as string literals: printable
// characters stay as they are, everything else becomes a three-digit octal
// escape (which can never swallow the character after it). Far quicker to
// compile than an initializer list of numbers; the generated file needs
// -Wno-overlength-strings.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

namespace quorvel::tools {

inline void write_cpp_literal(std::ostream& out, std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kLine = 100;
    static constexpr char kOctal[] = "01234567";
    std::string line = "\"";
    auto flush = [&] {
        out << line << "\"\n";
        line = "\"";
    };
    for (std::uint8_t b : bytes) {
        if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\' && b != '?') {
            line.push_back(static_cast<char>(b));
        } else {
            line += {'\\', kOctal[b >> 6], kOctal[(b >> 3) & 7], kOctal[b & 7]};
        }
        if (line.size() >= kLine) flush();
    }
    flush();
}

inline void write_cpp_literal(std::ostream& out, std::string_view text) {
    write_cpp_literal(out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Writes the file only when its content changes, so that an unchanged input
// does not rebuild what depends on it. False when it cannot be written.
inline bool write_if_changed(const std::string& path, const std::string& content) {
    {
        std::ifstream old(path, std::ios::binary);
        if (old) {
            std::string current((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
            if (current == content) return true;
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    return static_cast<bool>(out);
}

// "a::b::name" split into the namespace "a::b" and the name.
inline std::pair<std::string, std::string> split_qualified(std::string_view name) {
    auto sep = name.rfind("::");
    if (sep == std::string_view::npos) return {"", std::string(name)};
    return {std::string(name.substr(0, sep)), std::string(name.substr(sep + 2))};
}

}  // namespace quorvel::tools
