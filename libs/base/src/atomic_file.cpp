#include "quorvel/base/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "quorvel/base/hex.hpp"
#include "quorvel/base/random.hpp"

namespace quorvel::base {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporaryEnding = ".tmp";
constexpr std::size_t kRandomDigits = 16;
// Enough of the target's name to tell whose temporary file it is, short of
// the usual 255-byte limit of a name.
constexpr std::size_t kNameKept = 200;

std::unexpected<IoError> error_of(int code) { return std::unexpected(IoError::from_errno(code)); }

std::string temporary_name(const std::string& target_name) {
    return "." + target_name.substr(0, kNameKept) + "." + to_hex(random_array<kRandomDigits / 2>()) +
           std::string(kTemporaryEnding);
}

int lock_exclusive(int fd, int extra_flags) {
    int result = 0;
    do result = ::flock(fd, LOCK_EX | extra_flags);
    while (result != 0 && errno == EINTR);
    return result;
}

// What flock answers where the file system keeps no locks.
bool locks_unsupported(int code) { return code == ENOLCK || code == EOPNOTSUPP || code == EINVAL; }

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Copies the rest of from into to, through the kernel where it can.
IoResult<void> copy_contents(int from, int to) {
    for (;;) {
        ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
        if (copied == 0) return {};
        if (copied > 0) continue;
        if (errno == EINTR) continue;
        // Not offered between these files: copied through a buffer instead,
        // from where the positions stand.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
        return error_of(errno);
    }
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t{1} << 20);
    for (;;) {
        ssize_t got = ::read(from, buffer.get(), std::size_t{1} << 20);
        if (got < 0) {
            if (errno == EINTR) continue;
            return error_of(errno);
        }
        if (got == 0) return {};
        std::size_t done = 0;
        while (done < static_cast<std::size_t>(got)) {
            ssize_t put = ::write(to, buffer.get() + done, static_cast<std::size_t>(got) - done);
            if (put < 0) {
                if (errno == EINTR) continue;
                return error_of(errno);
            }
            done += static_cast<std::size_t>(put);
        }
    }
}

}  // namespace

IoResult<FileReplacement> FileReplacement::begin(const fs::path& target, ReplaceOptions options) {
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") return error_of(EISDIR);
    const fs::path folder = target.parent_path();
    const mode_t mode = options.access == FileAccess::owner_only ? 0600 : 0666;
    // A clean-up that meets the new file before it is locked may remove it;
    // then another name is drawn. Names taken by chance are drawn anew too.
    int error = EEXIST;
    for (int attempt = 0; attempt < 4; ++attempt) {
        fs::path temporary = folder / temporary_name(name);
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return error_of(errno);
        }
        File file = File::adopt(fd);
        struct stat st {};
        if (options.access == FileAccess::owner_only && ::fchmod(fd, 0600) != 0) {
            error = errno;
            ::unlink(temporary.c_str());
            return error_of(error);
        }
        // A file system without locks still takes the replacement; its
        // temporary files are then never taken for abandoned ones, since
        // the clean-up cannot lock them either.
        if ((lock_exclusive(fd, 0) != 0 && !locks_unsupported(errno)) || ::fstat(fd, &st) != 0) {
            error = errno;
            ::unlink(temporary.c_str());
            return error_of(error);
        }
        if (st.st_nlink == 0) {
            error = ENOENT;
            continue;
        }
        return FileReplacement(target, std::move(temporary), std::move(file), options.sync);
    }
    return error_of(error);
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      file_(std::move(other.file_)),
      sync_(other.sync_) {
    other.temporary_.clear();
}

FileReplacement::~FileReplacement() { abandon(); }

void FileReplacement::abandon() {
    if (temporary_.empty()) return;
    // Removed while still locked, so that no clean-up races with it.
    ::unlink(temporary_.c_str());
    temporary_.clear();
    file_ = File();
}

IoResult<void> FileReplacement::commit() {
    if (temporary_.empty()) return error_of(EINVAL);
    if (sync_) {
        if (auto synced = file_.sync(); !synced) {
            abandon();
            return synced;
        }
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int code = errno;
        abandon();
        return error_of(code);
    }
    // Closed only now: the lock kept clean-ups away until the rename.
    temporary_.clear();
    file_ = File();
    return {};
}

IoResult<void> write_file_atomic(const fs::path& path, ByteView bytes, ReplaceOptions options) {
    auto replacement = FileReplacement::begin(path, options);
    if (!replacement) return std::unexpected(replacement.error());
    if (auto written = replacement->file().write_all(bytes); !written) return written;
    return replacement->commit();
}

IoResult<void> copy_file_atomic(const fs::path& from, const fs::path& to, ReplaceOptions options) {
    auto source = File::open_read(from);
    if (!source) return std::unexpected(source.error());
    auto replacement = FileReplacement::begin(to, options);
    if (!replacement) return std::unexpected(replacement.error());
    if (auto copied = copy_contents(source->fd(), replacement->file().fd()); !copied) return copied;
    return replacement->commit();
}

bool is_replacement_temporary(std::string_view name) {
    // "." name "." 16 digits ".tmp", the name not empty.
    constexpr std::size_t suffix = 1 + kRandomDigits + kTemporaryEnding.size();
    if (name.size() < 2 + suffix || name.front() != '.' || !name.ends_with(kTemporaryEnding)) return false;
    const std::string_view digits = name.substr(name.size() - kTemporaryEnding.size() - kRandomDigits, kRandomDigits);
    return name[name.size() - suffix] == '.' && std::all_of(digits.begin(), digits.end(), is_lower_hex);
}

void remove_abandoned_temporaries(const fs::path& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) return;
    // The listing is taken whole first: removing entries while it runs could
    // make the file system skip or repeat others.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get()))
        if (is_replacement_temporary(entry->d_name)) names.emplace_back(entry->d_name);
    dir.reset();

    for (const auto& name : names) {
        const fs::path path = folder / name;
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        const File held = File::adopt(fd);
        struct stat opened {};
        struct stat named {};
        // A writer that still holds its lock is alive. Once the lock is
        // taken, the name must still be that file: a writer that finished
        // meanwhile has renamed it to its target.
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || lock_exclusive(fd, LOCK_NB) != 0) continue;
        if (::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            ::unlink(path.c_str());
    }
}

}  // namespace quorvel::base
