/*
 * Takes a claim in two steps, first the key in a process-wide set and then the lock file, and
 * gives both back in the destructor.
 */
#include "game_claim.hpp"

#include <unistd.h>

#include <mutex>
#include <set>
#include <utility>

#include "lock_file.hpp"
#include "quorvel/runtime/layout.hpp"

namespace quorvel::runtime {

namespace fs = std::filesystem;

namespace {

struct Registry {
    std::mutex mutex;
    std::set<std::string> claimed;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

std::optional<GameClaim> GameClaim::take(const fs::path& runtime_root, std::string_view game_id) {
    std::string key = installation_dir(runtime_root, game_id).lexically_normal().native();
    {
        std::lock_guard lock(registry().mutex);
        if (!registry().claimed.insert(key).second) return std::nullopt;
    }
    // Another launcher's session holds the lock; a file that cannot be made
    // or locked leaves the registry alone to decide.
    LockFile lock = LockFile::open(game_session_lock_path(runtime_root, game_id), O_CREAT);
    const LockFile::State state = lock.try_lock();
    if (state == LockFile::State::busy) {
        std::lock_guard guard(registry().mutex);
        // No GameClaim exists yet whose destructor would free the key, so it is erased by hand.
        registry().claimed.erase(key);
        return std::nullopt;
    }
    return GameClaim(std::move(key), state == LockFile::State::held ? lock.release() : -1);
}

// The source must end up with an empty key and -1, or its destructor would give back the claim
// that has just moved on.
GameClaim::GameClaim(GameClaim&& other) noexcept
    : key_(std::exchange(other.key_, {})), lock_fd_(std::exchange(other.lock_fd_, -1)) {}

GameClaim::~GameClaim() {
    // Closed before the key is erased, so a new take() in this process does not meet this
    // descriptor's lock.
    if (lock_fd_ >= 0) ::close(lock_fd_);
    if (key_.empty()) return;
    std::lock_guard lock(registry().mutex);
    registry().claimed.erase(key_);
}

}  // namespace quorvel::runtime
