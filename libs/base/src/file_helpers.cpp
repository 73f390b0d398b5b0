#include "quorvel/base/file_helpers.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <string>

namespace quorvel::base {

int add_execute_bits(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || ::fchmod(fd, (st.st_mode & 07777) | 0111) != 0) return errno;
    return 0;
}

namespace {

// The name ended by a zero on the stack (a folder holds none longer than
// NAME_MAX bytes): the helpers allocate nothing, so they take no memory of
// their own.
std::optional<IoError> create_new(PendingFile& file) {
    if (file.name.size() > NAME_MAX) return IoError::from_errno(ENAMETOOLONG);
    std::array<char, NAME_MAX + 1> name{};
    std::ranges::copy(file.name, name.begin());
    const int fd = ::openat(file.folder->fd(), name.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return IoError::from_errno(errno);
    file.out = File::adopt(fd);
    return std::nullopt;
}

const void* first_folder(const FileBatch& batch) {
    for (const auto& file : batch.files)
        if (file.folder) return file.folder.get();
    return nullptr;
}

}  // namespace

BatchOutcome write_batch(FileBatch& batch, const std::stop_token& stop) {
    BatchOutcome outcome;
    for (auto& file : batch.files) {
        const bool to_create = file.folder != nullptr;
        if (!outcome.failed_file) {
            std::optional<IoError> error;
            if (stop.stop_requested()) error = IoError::from_errno(ECANCELED);
            if (!error && to_create) error = create_new(file);
            if (error) {
                if (to_create) outcome.not_created.push_back(file.logged_at);
            } else if (int bits = file.executable ? add_execute_bits(file.out.fd()) : 0; bits != 0) {
                error = IoError::from_errno(bits);
            } else if (auto written = file.out.write_all(file.content); !written) {
                error = written.error();
            }
            if (error) {
                outcome.failed_file = file.file;
                outcome.failed_at = file.logged_at;
                outcome.error = std::move(*error);
            }
        } else if (to_create) {
            outcome.not_created.push_back(file.logged_at);
        }
        file.out = File();  // closed; after a failure the rest only closes
        file.folder.reset();
        outcome.last_logged = file.logged_at;
    }
    batch.files.clear();
    batch.keep.clear();
    return outcome;
}

FileHelpers::FileHelpers(std::size_t threads, std::size_t capacity, std::uint64_t budget, std::stop_token stop)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      budget_(budget),
      stop_(std::move(stop)),
      pool_(threads, "qv-filewriter") {}

FileHelpers::~FileHelpers() {
    for (auto& p : pending_) p.outcome.wait();
}

void FileHelpers::submit(FileBatch batch) {
    Waiting waiting{.batch = std::make_shared<FileBatch>(std::move(batch)), .folder = nullptr, .outcome = {}};
    waiting.folder = first_folder(*waiting.batch);
    pending_.push_back({waiting.outcome.get_future(), waiting.batch->bytes});
    bytes_ += waiting.batch->bytes;
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(waiting));
    }
    // One task a batch: whichever helper runs it takes the batch that suits
    // it best at that moment, not necessarily this one.
    pool_.post([this] { run_one(); });
}

BatchOutcome FileHelpers::take() {
    Pending oldest = std::move(pending_.front());
    pending_.pop_front();
    bytes_ -= oldest.bytes;
    return oldest.outcome.get();
}

void FileHelpers::run_one() {
    Waiting mine;
    {
        std::lock_guard lock(mutex_);
        // The oldest batch whose folder has the fewest helpers in it; a batch
        // that creates nothing (or goes to no folder) counts as unbusy.
        auto best = waiting_.begin();
        std::size_t best_load = SIZE_MAX;
        for (auto it = waiting_.begin(); it != waiting_.end() && best_load != 0; ++it) {
            const std::size_t load =
                it->folder == nullptr ? 0 : static_cast<std::size_t>(std::ranges::count(busy_, it->folder));
            if (load < best_load) {
                best = it;
                best_load = load;
            }
        }
        mine = std::move(*best);
        waiting_.erase(best);
        busy_.push_back(mine.folder);
    }
    BatchOutcome outcome = write_batch(*mine.batch, stop_);
    {
        std::lock_guard lock(mutex_);
        busy_.erase(std::ranges::find(busy_, mine.folder));
    }
    mine.outcome.set_value(std::move(outcome));
}

}  // namespace quorvel::base
