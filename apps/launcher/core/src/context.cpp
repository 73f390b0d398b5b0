#include "quorvel/launcher/context.hpp"

#include <exception>

namespace quorvel::launcher {

ContextLock::Guard::Guard(ContextLock& owner, std::unique_lock<std::mutex> lock)
    : owner_(&owner), lock_(std::move(lock)), exceptions_on_entry_(std::uncaught_exceptions()) {}

ContextLock::Guard::~Guard() {
    // More exceptions in flight than when the guard was made: its holder is
    // being unwound by a failure while it still holds the lock.
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_on_entry_) owner_->poisoned_ = true;
}

std::expected<ContextLock::Guard, std::string> ContextLock::lock() {
    std::unique_lock lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(kPoisonedLockText));
    return Guard(*this, std::move(lock));
}

bool ContextLock::poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
}

}  // namespace quorvel::launcher
