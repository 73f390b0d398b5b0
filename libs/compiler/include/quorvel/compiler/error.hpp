#pragma once
// CompilerError: the one failure type of the packager. Each variant carries
// the details of its case; message() renders its one fixed text.

#include <expected>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "quorvel/base/io.hpp"
#include "quorvel/compiler/issues.hpp"
#include "quorvel/compiler/walk.hpp"
#include "quorvel/format/error.hpp"

namespace quorvel::compiler {

namespace compiler_error {
struct Io {
    base::IoError error;
};
struct Format {
    format::ContainerError error;
};
struct Walk {
    WalkError error;
};
struct Validation {
    std::vector<ValidationIssue> issues;
};
struct InputNotDirectory {
    std::filesystem::path path;  // as the caller passed it
};
}  // namespace compiler_error

class CompilerError {
public:
    using Variant = std::variant<compiler_error::Io, compiler_error::Format, compiler_error::Walk,
                                 compiler_error::Validation, compiler_error::InputNotDirectory>;

    template <typename V>
    requires std::is_constructible_v<Variant, V&&> CompilerError(V&& value)
        : value_(std::forward<V>(value)) {}  // NOLINT: implicit from any variant

    std::string message() const;
    const Variant& value() const { return value_; }

    template <typename V>
    bool is() const {
        return std::holds_alternative<V>(value_);
    }
    template <typename V>
    const V* get() const {
        return std::get_if<V>(&value_);
    }

private:
    Variant value_;
};

// The display text of a packager failure, as the page is shown it.
std::string format_compiler_error(const CompilerError& error);

template <typename T>
using CompilerResult = std::expected<T, CompilerError>;

}  // namespace quorvel::compiler
