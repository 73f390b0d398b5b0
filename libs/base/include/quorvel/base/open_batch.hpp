#pragma once
// Opening files only to learn whether they open, thousands at a time. Where
// the kernel offers io_uring, a batch of files costs one system call instead
// of two a file, and the files are opened into the ring's own table, never
// into the process's descriptors, whose lock the other threads share.
// Elsewhere (an old kernel, io_uring turned off) each file is opened and
// closed in turn. The outcome for each file is the same either way.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quorvel/base/io.hpp"

namespace quorvel::base {

// One file to try: its path, and where the descriptor of its folder is at
// hand (folder_fd >= 0), its name in that folder.
struct OpenTry {
    const std::string* path = nullptr;
    int folder_fd = -1;
    std::string_view name;  // the end of *path, so followed by its '\0'
};

// Not shared between threads: each thread makes its own.
class OpenBatch {
public:
    // Without use_ring, every file is opened and closed in turn.
    explicit OpenBatch(bool use_ring = true);
    ~OpenBatch();
    OpenBatch(const OpenBatch&) = delete;
    OpenBatch& operator=(const OpenBatch&) = delete;

    // The failure to open each file for reading, without waiting on a FIFO,
    // in the order given; a file that opens is closed again, nothing read.
    void run(std::span<const OpenTry> tries, std::span<std::optional<IoError>> failures);

private:
    struct Ring;
    Ring* ring_ = nullptr;  // absent when the kernel offers none
};

}  // namespace quorvel::base
