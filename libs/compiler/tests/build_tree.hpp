#pragma once
// A synthetic build folder made by a test: files with given contents,
// folders, symbolic links and special files, at '/'-separated paths below a
// fresh temporary folder.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/base/io.hpp"
#include "quorvel/compiler/walk.hpp"
#include "temp_dir.hpp"

namespace quorvel::compiler::testing {

class BuildTree {
public:
    BuildTree() = default;
    explicit BuildTree(std::string_view subfolder) : root_(dir_.path() / std::string(subfolder)) {
        std::filesystem::create_directories(root_);
    }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path at(std::string_view relative) const { return root_ / std::string(relative); }

    BuildTree& file(std::string_view relative, std::string_view content = "") {
        auto path = at(relative);
        std::filesystem::create_directories(path.parent_path());
        if (!base::write_file(path, base::as_bytes(content))) throw std::runtime_error("cannot write fixture file");
        return *this;
    }
    BuildTree& files(std::initializer_list<std::string_view> relatives) {
        for (auto relative : relatives) file(relative);
        return *this;
    }
    BuildTree& folder(std::string_view relative) {
        std::filesystem::create_directories(at(relative));
        return *this;
    }
    BuildTree& symlink(std::string_view relative, const std::filesystem::path& target) {
        auto path = at(relative);
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::create_symlink(target, path);
        return *this;
    }
    BuildTree& fifo(std::string_view relative) {
        if (::mkfifo(at(relative).c_str(), 0644) != 0) throw std::runtime_error("cannot make fixture FIFO");
        return *this;
    }
    // A bound Unix socket: a file-system entry that no one can open.
    BuildTree& socket(std::string_view relative) {
        auto path = at(relative).native();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (fd >= 0) ::close(fd);
        if (!bound) throw std::runtime_error("cannot make fixture socket");
        return *this;
    }

    // The relative paths of the walk's entries below the root, in walk order.
    std::vector<std::string> walk_order() const {
        std::vector<std::string> order;
        for (const auto& step : walk_tree(root_))
            if (step && step->depth > 0) order.push_back(step->relative);
        return order;
    }

private:
    quorvel::testing::TempDir dir_;
    std::filesystem::path root_ = dir_.path();
};

// A chain of folders below `parent` whose paths grow past what the system
// takes (PATH_MAX): the walk meets the first such folder by its name but
// cannot open it by its path. Made and removed through descriptors.
class TooDeep {
public:
    explicit TooDeep(const std::filesystem::path& parent) : parent_(parent) {
        fds_.push_back(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::filesystem::path path = parent;
        while (path.native().size() < PATH_MAX + 300) {
            if (::mkdirat(fds_.back(), kName.c_str(), 0755) != 0) throw std::runtime_error("mkdirat");
            fds_.push_back(::openat(fds_.back(), kName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (fds_.back() < 0) throw std::runtime_error("openat");
            path /= kName;
            if (unlisted_.empty() && path.native().size() >= PATH_MAX) unlisted_ = path;
        }
        int fd = ::openat(fds_.back(), "leaf.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("leaf");
        ::close(fd);
    }
    ~TooDeep() {
        ::unlinkat(fds_.back(), "leaf.txt", 0);
        for (std::size_t i = fds_.size() - 1; i > 0; --i) {
            ::close(fds_[i]);
            ::unlinkat(fds_[i - 1], kName.c_str(), AT_REMOVEDIR);
        }
        ::close(fds_.front());
    }
    TooDeep(const TooDeep&) = delete;
    TooDeep& operator=(const TooDeep&) = delete;

    const std::filesystem::path& unlisted() const { return unlisted_; }

private:
    inline static const std::string kName = std::string(200, 'n');
    std::filesystem::path parent_;
    std::filesystem::path unlisted_;
    std::vector<int> fds_;
};

}  // namespace quorvel::compiler::testing
