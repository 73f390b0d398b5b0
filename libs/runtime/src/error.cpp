/*
 * Turns a runtime error into a message for people: std::visit picks the overload of Render that
 * fits the alternative the error holds.
 */
#include "quorvel/runtime/error.hpp"

#include <fmt/format.h>

namespace quorvel::runtime {

namespace re = runtime_error;

namespace {

// std::visit needs an overload for each alternative, so a new kind of error does not compile until
// it has its text here.
struct Render {
    std::string operator()(const re::Io& e) const { return fmt::format("I/O error: {}", e.error.message()); }
    std::string operator()(const re::Format& e) const {
        return fmt::format("Container format/security error: {}", e.error.message());
    }
    std::string operator()(const re::Json& e) const { return fmt::format("JSON state error: {}", e.error.display()); }
    std::string operator()(const re::NotInstalled& e) const {
        return fmt::format("Game '{}' is not installed or has no active verified release", e.game_id);
    }
    std::string operator()(const re::Integrity& e) const {
        return fmt::format("Installation integrity check failed: {}", e.detail);
    }
    std::string operator()(const re::Launch& e) const {
        return fmt::format("Failed to launch Ren'Py executable '{}': {}", e.executable, e.detail);
    }
    std::string operator()(const re::AlreadyRunning& e) const {
        return fmt::format("Game '{}' is already running", e.game_id);
    }
    // Busy means that another operation holds the claim; LockFailed below is for a lock that could
    // not be tried or taken because of an I/O error, which it therefore quotes.
    std::string operator()(const re::InstallationBusy& e) const {
        return fmt::format("Game '{}' is being installed, updated or restored", e.game_id);
    }
    std::string operator()(const re::LockFailed& e) const {
        return fmt::format("Game '{}' cannot be locked: {}", e.game_id, e.error.message());
    }
};

}  // namespace

std::string RuntimeError::message() const { return std::visit(Render{}, value()); }

std::string format_runtime_error(const RuntimeError& error) { return error.message(); }

}  // namespace quorvel::runtime
