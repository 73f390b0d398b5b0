#include "quorvel/base/open_batch.hpp"

#include <fcntl.h>
#include <liburing.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace quorvel::base {

namespace {

// Files in flight at once: each takes an open and a close in the ring.
constexpr unsigned kFilesInFlight = 64;
constexpr unsigned kEntries = 2 * kFilesInFlight;
constexpr std::uint64_t kCloseTag = std::uint64_t{1} << 63;

// By name in its folder where the system would take its whole path too, so
// that the outcome is the path's; else by the path.
std::optional<IoError> open_alone(const OpenTry& item) {
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    int fd = item.folder_fd >= 0 && item.path->size() < PATH_MAX ? ::openat(item.folder_fd, item.name.data(), kFlags)
                                                                 : ::open(item.path->c_str(), kFlags);
    if (fd < 0) return IoError::from_errno(errno);
    ::close(fd);
    return std::nullopt;
}

}  // namespace

struct OpenBatch::Ring {
    io_uring ring{};
    bool ready = false;

    ~Ring() {
        if (ready) io_uring_queue_exit(&ring);
    }

    // A ring with a table of kFilesInFlight empty file slots, or false.
    bool open() {
        if (io_uring_queue_init(kEntries, &ring, 0) != 0) return false;
        ready = true;
        return io_uring_register_files_sparse(&ring, kFilesInFlight) == 0;
    }

    // Opens each file into slot i and closes it there: the close is linked to
    // the open, so it is cancelled when the open fails. False when the ring
    // fails; the results already set stand.
    bool run(std::span<const OpenTry> tries, std::span<std::optional<IoError>> failures) {
        // The queue is empty between batches and holds kEntries: every entry
        // asked for is there.
        for (std::size_t i = 0; i < tries.size(); ++i) {
            const auto slot = static_cast<unsigned>(i);
            io_uring_sqe* open = io_uring_get_sqe(&ring);
            // A descriptor in the ring's table is never inherited: no O_CLOEXEC.
            io_uring_prep_openat_direct(open, tries[i].folder_fd, tries[i].name.data(), O_RDONLY | O_NONBLOCK, 0, slot);
            open->flags |= IOSQE_IO_LINK;
            io_uring_sqe_set_data64(open, i);
            io_uring_sqe* close = io_uring_get_sqe(&ring);
            io_uring_prep_close_direct(close, slot);
            io_uring_sqe_set_data64(close, kCloseTag | i);
        }
        std::size_t waiting = 2 * tries.size();
        while (waiting > 0) {
            const int entered = io_uring_submit_and_wait(&ring, 1);
            if (entered < 0) {
                if (entered == -EINTR) continue;
                return false;
            }
            unsigned head = 0;
            unsigned seen = 0;
            io_uring_cqe* done = nullptr;
            io_uring_for_each_cqe(&ring, head, done) {
                const std::uint64_t tag = io_uring_cqe_get_data64(done);
                if ((tag & kCloseTag) == 0 && done->res < 0) failures[tag] = IoError::from_errno(-done->res);
                ++seen;
            }
            io_uring_cq_advance(&ring, seen);
            waiting -= seen;
        }
        return true;
    }
};

OpenBatch::OpenBatch(bool use_ring) {
    if (!use_ring) return;
    auto* ring = new Ring;
    if (ring->open())
        ring_ = ring;
    else
        delete ring;
}

OpenBatch::~OpenBatch() { delete ring_; }

void OpenBatch::run(std::span<const OpenTry> tries, std::span<std::optional<IoError>> failures) {
    std::size_t i = 0;
    while (i < tries.size()) {
        // The ring takes files by name in an open folder, whose path the
        // system would take too; the others are opened here.
        const auto by_ring = [](const OpenTry& item) { return item.folder_fd >= 0 && item.path->size() < PATH_MAX; };
        if (ring_ == nullptr || !by_ring(tries[i])) {
            failures[i] = open_alone(tries[i]);
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < tries.size() && end - i < kFilesInFlight && by_ring(tries[end])) ++end;
        for (std::size_t k = i; k < end; ++k) failures[k].reset();
        if (!ring_->run(tries.subspan(i, end - i), failures.subspan(i, end - i))) {
            // A ring that fails is given up for this batch and the next.
            delete ring_;
            ring_ = nullptr;
            for (std::size_t k = i; k < end; ++k) failures[k] = open_alone(tries[k]);
        }
        i = end;
    }
}

}  // namespace quorvel::base
