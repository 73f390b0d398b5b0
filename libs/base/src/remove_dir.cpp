#include "quorvel/base/remove_dir.hpp"

#include <cerrno>
#include <thread>

namespace quorvel::base {

namespace fs = std::filesystem;

IoResult<void> remove_dir_tree(const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    if (status.type() == fs::file_type::not_found) return std::unexpected(IoError::from_errno(ENOENT));
    if (status.type() == fs::file_type::symlink) {
        fs::remove(path, ec);
    } else if (status.type() == fs::file_type::directory) {
        fs::remove_all(path, ec);
    } else {
        return std::unexpected(IoError::from_errno(ENOTDIR));
    }
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    return {};
}

IoResult<void> remove_dir_with_retries(const fs::path& path, const Sleeper& sleep) {
    IoResult<void> result;
    for (int n = 0; n < kRemoveDirTries; ++n) {
        result = remove_dir_tree(path);
        if (result) return result;
        const std::chrono::milliseconds pause((n + 1) * 120);
        if (sleep) {
            sleep(pause);
        } else {
            std::this_thread::sleep_for(pause);
        }
    }
    return result;
}

}  // namespace quorvel::base
