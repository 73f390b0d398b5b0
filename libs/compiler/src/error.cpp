/*
 * Builds the text of a CompilerError by visiting the variant behind it with one overload for each
 * kind of error. Most kinds put a short prefix before the underlying message, while a validation
 * failure joins its formatted issues under one heading. The free function and the method give the
 * same text.
 */
#include "quorvel/compiler/error.hpp"

#include <fmt/format.h>

#include "quorvel/compiler/path_text.hpp"

namespace quorvel::compiler {

namespace ce = compiler_error;

namespace {

// std::visit must find a matching overload for each alternative, so a new kind of error needs one
// here to compile.
struct Render {
    std::string operator()(const ce::Io& e) const { return fmt::format("I/O error: {}", e.error.message()); }
    std::string operator()(const ce::Format& e) const { return fmt::format("Format error: {}", e.error.message()); }
    std::string operator()(const ce::Walk& e) const {
        return fmt::format("Directory walk error: {}", e.error.message());
    }
    std::string operator()(const ce::Validation& e) const {
        std::string out = "BUILD VALIDATION FAILED\n\n";
        for (std::size_t i = 0; i < e.issues.size(); ++i) {
            if (i > 0) out += "\n\n---\n\n";
            out += format_validation_issue(e.issues[i]);
        }
        return out;
    }
    std::string operator()(const ce::InputNotDirectory& e) const {
        return fmt::format("Input build directory does not exist or is not a directory: '{}'", path_display(e.path));
    }
};

}  // namespace

std::string CompilerError::message() const { return std::visit(Render{}, value()); }

std::string format_compiler_error(const CompilerError& error) { return error.message(); }

}  // namespace quorvel::compiler
