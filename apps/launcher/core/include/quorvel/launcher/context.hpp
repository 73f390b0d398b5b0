#pragma once
// The launcher's one piece of application state, built once at start-up and
// never changed, and the context lock around it.
//
// The lock is a mutex that remembers failure: when an exception leaves the
// scope of a guard (its holder failed while holding it), the lock is
// poisoned for the rest of the run and every later taker is refused with
// "poisoned lock: another task failed inside".

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "quorvel/base/ed25519.hpp"
#include "quorvel/base/secret.hpp"

namespace quorvel::launcher {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

struct ManagedPlatformContext {
    std::filesystem::path data_root;
    std::filesystem::path runtime_root;
    std::string key_version;
    base::Ed25519SigningKey signing_key;   // cleansed when released
    base::Ed25519PublicKey verifying_key;  // the trusted platform key
    base::Key32 kek;
};

class ContextLock {
public:
    explicit ContextLock(ManagedPlatformContext context) : context_(std::move(context)) {}
    ContextLock(const ContextLock&) = delete;
    ContextLock& operator=(const ContextLock&) = delete;

    // Exclusive access for the guard's lifetime.
    class Guard {
    public:
        Guard(Guard&&) = default;
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

        const ManagedPlatformContext& operator*() const { return owner_->context_; }
        const ManagedPlatformContext* operator->() const { return &owner_->context_; }

    private:
        friend class ContextLock;
        Guard(ContextLock& owner, std::unique_lock<std::mutex> lock);

        ContextLock* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_on_entry_;
    };

    // Waits for the lock; a poisoned lock is released at once and refused
    // with kPoisonedLockText.
    std::expected<Guard, std::string> lock();

    bool poisoned() const;

private:
    ManagedPlatformContext context_;
    mutable std::mutex mutex_;
    bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace quorvel::launcher
