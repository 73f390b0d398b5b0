#include "quorvel/runtime/claim.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "lock_file.hpp"
#include "made_folders.hpp"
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

std::string registry_key(const fs::path& lock_file) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(lock_file, ec);
    return (ec ? lock_file : absolute).lexically_normal().native();
}

// A holder that is done removes the file while it still holds the lock, so
// tries can lose the file under them; a few suffice, since each loss means
// that the holder just left.
constexpr int kTries = 3;

}  // namespace

std::expected<Claim, ClaimRefused> Claim::take(const fs::path& lock_file) {
    std::string key = registry_key(lock_file);
    {
        std::lock_guard lock(registry().mutex);
        if (!registry().claimed.insert(key).second) return std::unexpected(ClaimRefused{});
    }
    // From here on, every return that gives no claim takes the key back out
    // of the registry, in this claim's destructor.
    Claim claim(std::move(key));
    const auto failed = [](int error) { return std::unexpected(ClaimRefused{base::IoError::from_errno(error)}); };
    for (int attempt = 0; attempt < kTries; ++attempt) {
        bool created = true;
        LockFile file = LockFile::open(lock_file, O_CREAT | O_EXCL);
        if (!file.is_open() && file.error() == EEXIST) {
            created = false;
            file = LockFile::open(lock_file);
            if (!file.is_open() && file.error() == ENOENT) continue;  // its holder removed it just now
        }
        // Out of descriptors, no access, ...: another launcher may hold the
        // claim, so it is not had.
        if (!file.is_open()) return failed(file.error());
        switch (file.try_lock()) {
            case LockFile::State::busy: return std::unexpected(ClaimRefused{});
            case LockFile::State::unavailable:
                // No locks on this file system: the registry decides, and
                // nothing of this claim stays behind.
                if (created) ::unlink(lock_file.c_str());
                return claim;
            case LockFile::State::failed:
                if (created) ::unlink(lock_file.c_str());
                return failed(file.error());
            case LockFile::State::held:
                if (!file.still_linked()) continue;  // its last holder removed it before we locked it
                claim.lock_file_ = lock_file;
                claim.lock_fd_ = file.release();
                return claim;
        }
    }
    return std::unexpected(ClaimRefused{});
}

Claim::Claim(Claim&& other) noexcept
    : key_(std::exchange(other.key_, {})),
      lock_file_(std::exchange(other.lock_file_, {})),
      lock_fd_(std::exchange(other.lock_fd_, -1)) {}

Claim::~Claim() {
    if (lock_fd_ >= 0) {
        ::unlink(lock_file_.c_str());
        ::close(lock_fd_);
    }
    if (key_.empty()) return;
    std::lock_guard lock(registry().mutex);
    registry().claimed.erase(key_);
}

RuntimeResult<Claim> claim_installation(const fs::path& runtime_root, std::string_view game_id) {
    // The lock file lies beside the installation's folder, which a first
    // install has yet to make; a refusal takes back what was made for it.
    const fs::path lock_file = installation_lock_path(runtime_root, game_id);
    const std::vector<fs::path> made = missing_parents(lock_file);
    std::error_code ignored;
    fs::create_directories(lock_file.parent_path(), ignored);
    auto claim = Claim::take(lock_file);
    if (claim) return std::move(*claim);
    remove_if_empty(made);
    if (claim.error().busy()) return runtime_failure(runtime_error::InstallationBusy{std::string(game_id)});
    return runtime_failure(runtime_error::LockFailed{std::string(game_id), std::move(*claim.error().error)});
}

}  // namespace quorvel::runtime
