#pragma once
// The manifest's two lists cut into pieces of a few thousand records, the
// files' pieces first: the units in which its records, its signing message
// and its encoding are made side by side (tens of thousands of records, each
// with hex texts of its own, are several MiB).

#include <algorithm>
#include <cstddef>
#include <utility>

#include "quorvel/base/worker_pool.hpp"

namespace quorvel::format::detail {

class ListPieces {
public:
    static constexpr std::size_t kRecords = 2048;

    ListPieces(std::size_t files, std::size_t chunks)
        : files_(files), chunks_(chunks), file_pieces_((files + kRecords - 1) / kRecords) {}

    std::size_t count() const { return file_pieces_ + (chunks_ + kRecords - 1) / kRecords; }
    std::size_t file_pieces() const { return file_pieces_; }
    // Whether the piece holds files (or else chunks), and its records
    // [begin, end) in that list.
    bool of_files(std::size_t piece) const { return piece < file_pieces_; }
    std::size_t begin(std::size_t piece) const { return (of_files(piece) ? piece : piece - file_pieces_) * kRecords; }
    std::size_t end(std::size_t piece) const {
        return std::min(of_files(piece) ? files_ : chunks_, begin(piece) + kRecords);
    }

    // Calls make(piece) for every piece, on the pool and this thread where a
    // pool is given, otherwise in order here.
    template <typename Make>
    void for_each(base::WorkerPool* pool, Make&& make) const {
        base::parallel_for(pool, count(), std::forward<Make>(make));
    }

private:
    std::size_t files_;
    std::size_t chunks_;
    std::size_t file_pieces_;
};

}  // namespace quorvel::format::detail
