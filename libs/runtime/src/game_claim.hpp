#pragma once
// One play session per game at a time: two sessions of one game would write
// the same saves. A claim is held from before a session touches anything
// until it has returned (its log written, its folder removed). Within the
// process, a registry of the claimed installation folders decides; between
// processes (two launchers on one data root), the lock on the game's
// "session.lock", where the file system has locks.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::runtime {

class GameClaim {
public:
    // Nothing when a session of the game is running already.
    static std::optional<GameClaim> take(const std::filesystem::path& runtime_root, std::string_view game_id);

    GameClaim(GameClaim&& other) noexcept;
    GameClaim& operator=(GameClaim&&) = delete;
    GameClaim(const GameClaim&) = delete;
    GameClaim& operator=(const GameClaim&) = delete;
    ~GameClaim();

private:
    GameClaim(std::string key, int lock_fd) : key_(std::move(key)), lock_fd_(lock_fd) {}

    std::string key_;  // empty once moved from
    int lock_fd_ = -1;
};

}  // namespace quorvel::runtime
