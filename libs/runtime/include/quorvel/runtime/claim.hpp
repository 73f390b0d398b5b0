#pragma once
// Claims: what one actor at a time may hold, in this launcher or in another
// on the same data root. A game is claimed by its play session, so that two
// sessions never write the same saves; an installation by the operation that
// changes it (install, update, rollback, the removal of its "runtime"
// folder), so that no two of them meet in its files.
//
// A claim is an exclusive advisory lock (flock) on a lock file, taken without
// waiting, together with a registry of the lock files claimed in this
// process. The holder removes the lock file, still locked, when the claim
// ends, and a claim that finds its file removed once it has locked it starts
// again on the new one. A lock lives as long as the last process that holds
// its descriptor, a child given it included, so a crash leaves nothing held;
// the file of a holder that was killed stays, locking nothing once no process
// holds its descriptor, until the next claim takes it and removes it in its
// turn. Where the file system has no locks (NFS without them), the registry
// alone decides: claims then hold within this process only, and another
// launcher on the data root is not seen. Any other failure to open or lock
// the file refuses the claim: another launcher may hold it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/base/io.hpp"
#include "quorvel/runtime/error.hpp"

namespace quorvel::runtime {

// Why a claim was not had: another actor holds it, or its lock file could
// not be opened or locked (error, the system's).
struct ClaimRefused {
    std::optional<base::IoError> error;

    bool busy() const { return !error; }
};

class Claim {
public:
    static std::expected<Claim, ClaimRefused> take(const std::filesystem::path& lock_file);

    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&&) = delete;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    // Removes the lock file and releases the lock (for this process: a child
    // that was given the descriptor still holds it).
    ~Claim();

    // The locked descriptor, for a child that is to hold the claim as long as
    // it lives; -1 where the file system has no locks.
    int lock_descriptor() const { return lock_fd_; }

private:
    explicit Claim(std::string key) : key_(std::move(key)) {}

    std::string key_;  // in the registry; empty once moved from
    std::filesystem::path lock_file_;
    int lock_fd_ = -1;
};

// The claim of the game's installation, held for the whole run of every
// operation that changes it. InstallationBusy (with the id as given) when
// another operation holds it, LockFailed when its lock file cannot be opened
// or locked; a refusal leaves no folder made for the lock file.
RuntimeResult<Claim> claim_installation(const std::filesystem::path& runtime_root, std::string_view game_id);

}  // namespace quorvel::runtime
