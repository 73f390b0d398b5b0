#pragma once
// Folders that live only for a while: the session folders under "Sessions"
// (one per play session) and the "runtime" folder of each installation (its
// staging folders and verified releases). Their clean-up is best effort: it
// reports nothing, and what cannot be removed waits for the next clean-up.
//
// A session folder is held by its SessionDirGuard for as long as its play
// session runs, through an advisory lock (flock) on the lock file beside it,
// "Sessions/s_<hex>.lock", opened for writing (as NFS asks of an exclusive
// lock). The lock is taken before the folder exists, and the clean-ups skip a
// folder whose lock is held, so the session that starts a clean-up never
// removes the files of a game that is still running, in this launcher or
// another. A lock dies with its process, so a folder left by a crash is
// removed by the next clean-up, lock file and all. The game is given the
// lock's descriptor, so a folder stays held while the game runs even when the
// launcher that started it has died. Where the file system has no locks,
// sessions go on without them (and are not protected).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/runtime/error.hpp"

namespace quorvel::runtime {

// 2n lower-case hexadecimal digits of n bytes from the operating system's
// secure random source, high half first. A failure of the source is fatal.
std::string random_hex(std::size_t n);

// Removes every folder in "Sessions" (whatever its name) that no running
// session holds, each with remove_dir_with_retries, and its lock file; other
// files are left alone, but for lock files whose folder is gone, and
// "Sessions" itself stays. Without "Sessions" it does nothing.
void remove_stale_sessions(const std::filesystem::path& runtime_root);

// Removes the "runtime" folder of one game (by the safe form of its id), or
// of every folder in "Installations" when no game is given, wherever such a
// folder exists, each while holding the installation's claim: the folder of
// an installation that an operation is changing (its staging folder, the
// release it is reading) is kept for a later clean-up.
void remove_installation_runtime(const std::filesystem::path& runtime_root,
                                 std::optional<std::string_view> game_id = std::nullopt);

// Owns one session folder, "Sessions/s_<random_hex(12)>", from its creation
// to the end of the play session: releasing the guard (a return, an error
// return or an unwinding failure) removes the folder with
// remove_dir_with_retries and ignores the outcome.
class SessionDirGuard {
public:
    // Creates "Sessions" with its parents and a fresh session folder in it,
    // locked (unless the file system has no locks). Io when either folder
    // cannot be created.
    static RuntimeResult<SessionDirGuard> create(const std::filesystem::path& runtime_root);

    SessionDirGuard(SessionDirGuard&& other) noexcept;
    SessionDirGuard& operator=(SessionDirGuard&&) = delete;
    SessionDirGuard(const SessionDirGuard&) = delete;
    SessionDirGuard& operator=(const SessionDirGuard&) = delete;
    ~SessionDirGuard();

    const std::filesystem::path& path() const { return path_; }
    // The descriptor that holds the folder's lock, for the game to hold as
    // well; -1 where the file system has no locks.
    int lock_descriptor() const { return lock_fd_; }

private:
    SessionDirGuard(std::filesystem::path path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}

    std::filesystem::path path_;
    int lock_fd_ = -1;
};

}  // namespace quorvel::runtime
