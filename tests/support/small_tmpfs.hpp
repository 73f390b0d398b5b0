#pragma once
// A file system of a chosen size for work that must meet a full disk: a tmpfs
// mounted over a folder in a forked child's own mount namespace (in a user
// namespace of its own when not run as root), where the work runs. The mount
// goes with the child, and nothing else on the machine sees it. The work
// reports through files outside the mount; _exit keeps the test framework's
// exit handlers and the leak check out of the child.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quorvel::testing {

enum class TmpfsRun { passed, failed, not_allowed, crashed };

namespace tmpfs_detail {

inline constexpr int kNotAllowed = 77;

inline bool write_text(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return whole;
}

// In the child: a mount namespace of its own, its mounts private.
inline bool enter_own_mount_namespace() {
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return false;
    } else {
        const std::string uid = std::to_string(::geteuid()), gid = std::to_string(::getegid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        if (!write_text("/proc/self/setgroups", "deny") || !write_text("/proc/self/uid_map", "0 " + uid + " 1") ||
            !write_text("/proc/self/gid_map", "0 " + gid + " 1"))
            return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace tmpfs_detail

// Runs work() with a tmpfs of `bytes` mounted over the folder `mount_point`
// (which must exist); not_allowed where this system permits no such mount.
template <typename Work>
TmpfsRun run_on_small_tmpfs(const std::filesystem::path& mount_point, std::uint64_t bytes, Work&& work) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    const pid_t child = ::fork();
    if (child < 0) return TmpfsRun::crashed;
    if (child == 0) {
        if (!tmpfs_detail::enter_own_mount_namespace() ||
            ::mount("tmpfs", mount_point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            ::_exit(tmpfs_detail::kNotAllowed);
        ::_exit(work() ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return TmpfsRun::crashed;
    if (!WIFEXITED(status)) return TmpfsRun::crashed;
    switch (WEXITSTATUS(status)) {
        case 0: return TmpfsRun::passed;
        case 1: return TmpfsRun::failed;
        case tmpfs_detail::kNotAllowed: return TmpfsRun::not_allowed;
        default: return TmpfsRun::crashed;
    }
}

}  // namespace quorvel::testing
