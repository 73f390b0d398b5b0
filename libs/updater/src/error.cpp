/*
 * Turns an updater error into one line of readable text. `message()` visits the variant that
 * `value()` returns with a `Render`, which picks the overload for the kind of failure held, and
 * the free function forwards to that method.
 */
#include "quorvel/updater/error.hpp"

#include <fmt/format.h>

namespace quorvel::updater {

namespace ue = updater_error;

namespace {

// std::visit must be able to call this for each alternative of the error, so a new kind needs its
// text here. Tests compare these texts in full, prefix included.
struct Render {
    std::string operator()(const ue::Io& e) const { return fmt::format("I/O error: {}", e.error.message()); }
    std::string operator()(const ue::Format& e) const { return fmt::format("Format error: {}", e.error.message()); }
    std::string operator()(const ue::Runtime& e) const { return fmt::format("Runtime error: {}", e.error.message()); }
    std::string operator()(const ue::Json& e) const { return fmt::format("JSON error: {}", e.error.display()); }
    std::string operator()(const ue::MissingChunk& e) const {
        return fmt::format("Missing chunk '{}' from chunk provider", e.stored_hash_hex);
    }
    std::string operator()(const ue::NoPreviousRelease& e) const {
        return fmt::format("No previous release available to roll back to for game '{}'", e.game_id);
    }
};

}  // namespace

std::string UpdaterError::message() const { return std::visit(Render{}, value()); }

std::string format_updater_error(const UpdaterError& error) { return error.message(); }

}  // namespace quorvel::updater
