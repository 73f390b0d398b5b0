#pragma once
// A synthetic build folder made by a test: files with given contents,
// folders, symbolic links and special files, at '/'-separated paths below a
// fresh temporary folder.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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
        TreeWalk walk(root_);
        while (auto step = walk.next())
            if (*step && (*step)->depth > 0) order.push_back((*step)->relative.native());
        return order;
    }

private:
    quorvel::testing::TempDir dir_;
    std::filesystem::path root_ = dir_.path();
};

}  // namespace quorvel::compiler::testing
