#pragma once
// CompilerError: the one failure type of the packager. Each variant carries
// the details of its case; message() renders its one fixed text.

#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "quorvel/base/variant_error.hpp"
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

class CompilerError : public base::VariantError<compiler_error::Io, compiler_error::Format, compiler_error::Walk,
                                 compiler_error::Validation, compiler_error::InputNotDirectory> {
public:
    using VariantError::VariantError;

    std::string message() const;
};

// The display text of a packager failure, as the page is shown it.
std::string format_compiler_error(const CompilerError& error);

template <typename T>
using CompilerResult = std::expected<T, CompilerError>;

}  // namespace quorvel::compiler
