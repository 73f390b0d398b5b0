#include "quorvel/base/open_batch.hpp"

#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace quorvel::base {

namespace {

// Files in flight at once: each takes an open and a close in the ring.
constexpr unsigned kFilesInFlight = 64;
constexpr unsigned kEntries = 2 * kFilesInFlight;
constexpr std::uint64_t kCloseTag = std::uint64_t{1} << 63;

void* map_ring(int fd, std::size_t size, off_t offset) {
    void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, offset);
    return at == MAP_FAILED ? nullptr : at;
}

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
    int fd = -1;
    void* sq = nullptr;
    std::size_t sq_size = 0;
    void* cq = nullptr;
    std::size_t cq_size = 0;
    io_uring_sqe* sqes = nullptr;
    std::size_t sqes_size = 0;
    unsigned* sq_tail = nullptr;
    unsigned sq_mask = 0;
    unsigned* sq_array = nullptr;
    unsigned* cq_head = nullptr;
    unsigned* cq_tail = nullptr;
    unsigned cq_mask = 0;
    io_uring_cqe* cqes = nullptr;

    ~Ring() {
        if (sqes != nullptr) ::munmap(sqes, sqes_size);
        if (cq != nullptr) ::munmap(cq, cq_size);
        if (sq != nullptr) ::munmap(sq, sq_size);
        if (fd >= 0) ::close(fd);
    }

    // A ring with a table of kFilesInFlight empty file slots, or false.
    bool open() {
        io_uring_params params{};
        fd = static_cast<int>(::syscall(SYS_io_uring_setup, kEntries, &params));
        if (fd < 0) return false;
        sq_size = params.sq_off.array + params.sq_entries * sizeof(unsigned);
        cq_size = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
        sqes_size = params.sq_entries * sizeof(io_uring_sqe);
        sq = map_ring(fd, sq_size, IORING_OFF_SQ_RING);
        cq = map_ring(fd, cq_size, IORING_OFF_CQ_RING);
        sqes = static_cast<io_uring_sqe*>(map_ring(fd, sqes_size, IORING_OFF_SQES));
        if (sq == nullptr || cq == nullptr || sqes == nullptr || params.sq_entries < kEntries ||
            params.cq_entries < kEntries)
            return false;
        auto* sq_bytes = static_cast<char*>(sq);
        auto* cq_bytes = static_cast<char*>(cq);
        sq_tail = reinterpret_cast<unsigned*>(sq_bytes + params.sq_off.tail);
        sq_mask = *reinterpret_cast<unsigned*>(sq_bytes + params.sq_off.ring_mask);
        sq_array = reinterpret_cast<unsigned*>(sq_bytes + params.sq_off.array);
        cq_head = reinterpret_cast<unsigned*>(cq_bytes + params.cq_off.head);
        cq_tail = reinterpret_cast<unsigned*>(cq_bytes + params.cq_off.tail);
        cq_mask = *reinterpret_cast<unsigned*>(cq_bytes + params.cq_off.ring_mask);
        cqes = reinterpret_cast<io_uring_cqe*>(cq_bytes + params.cq_off.cqes);
        io_uring_rsrc_register slots{};
        slots.nr = kFilesInFlight;
        slots.flags = IORING_RSRC_REGISTER_SPARSE;
        return ::syscall(SYS_io_uring_register, fd, IORING_REGISTER_FILES2, &slots, sizeof slots) == 0;
    }

    // The n-th entry after the queue's tail, cleared; the kernel sees it once
    // the tail is moved past it.
    io_uring_sqe& entry(unsigned n) {
        const unsigned index = (*sq_tail + n) & sq_mask;
        sq_array[index] = index;
        io_uring_sqe& sqe = sqes[index];
        std::memset(&sqe, 0, sizeof sqe);
        return sqe;
    }

    // Opens each file into slot i + 1 and closes it there: the close is
    // linked to the open, so it is cancelled when the open fails. False when
    // the ring fails; the results already set stand.
    bool run(std::span<const OpenTry> tries, std::span<std::optional<IoError>> failures) {
        for (std::size_t i = 0; i < tries.size(); ++i) {
            io_uring_sqe& open = entry(static_cast<unsigned>(2 * i));
            open.opcode = IORING_OP_OPENAT;
            open.fd = tries[i].folder_fd;
            open.addr = reinterpret_cast<std::uint64_t>(tries[i].name.data());
            // A descriptor in the ring's table is never inherited: no O_CLOEXEC.
            open.open_flags = O_RDONLY | O_NONBLOCK;
            open.file_index = static_cast<std::uint32_t>(i + 1);
            open.flags = IOSQE_IO_LINK;
            open.user_data = i;
            io_uring_sqe& close = entry(static_cast<unsigned>(2 * i + 1));
            close.opcode = IORING_OP_CLOSE;
            close.file_index = static_cast<std::uint32_t>(i + 1);
            close.user_data = kCloseTag | i;
        }
        unsigned to_submit = static_cast<unsigned>(2 * tries.size());
        std::atomic_ref(*sq_tail).store(*sq_tail + to_submit, std::memory_order_release);
        std::size_t waiting = 2 * tries.size();
        while (waiting > 0) {
            long entered = ::syscall(SYS_io_uring_enter, fd, to_submit, 1u, IORING_ENTER_GETEVENTS, nullptr, 0);
            if (entered < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            to_submit -= static_cast<unsigned>(entered);
            unsigned head = *cq_head;
            const unsigned tail = std::atomic_ref(*cq_tail).load(std::memory_order_acquire);
            for (; head != tail; ++head, --waiting) {
                const io_uring_cqe& done = cqes[head & cq_mask];
                if ((done.user_data & kCloseTag) == 0 && done.res < 0)
                    failures[done.user_data] = IoError::from_errno(-done.res);
            }
            std::atomic_ref(*cq_head).store(head, std::memory_order_release);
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
