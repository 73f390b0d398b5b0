#include "quorvel/base/file_sink.hpp"

namespace quorvel::base {

FileSink::FileSink(std::size_t depth)
    : depth_(depth < 1 ? 1 : depth), writes_(writer_, depth_ + 1), hashes_(hasher_, depth_ + 1) {}

FileSink::~FileSink() { (void)drain(); }

void FileSink::begin(File out) {
    out_ = std::move(out);
    hash_ = Sha256();
    bytes_ = 0;
    write_failed_ = false;
    failure_.reset();
}

std::optional<IoError> FileSink::take_oldest() {
    auto written = writes_.take();
    (void)hashes_.take();
    spares_.push_back(std::move(in_flight_.front()));
    in_flight_.pop_front();
    if (!written && !failure_) failure_ = written.error();
    return failure_;
}

IoResult<std::optional<Bytes>> FileSink::push(Bytes chunk) {
    if (failure_) return std::unexpected(*failure_);
    bytes_ += chunk.size();
    // A deque keeps its elements in place as it grows at the back, so the
    // tasks may refer to the buffer until it is taken back.
    const Bytes& buffer = in_flight_.emplace_back(std::move(chunk));
    writes_.submit([this, &buffer]() -> IoResult<void> {
        if (write_failed_) return {};  // nothing after a failed write
        auto written = out_.write_all(buffer);
        if (!written) write_failed_ = true;
        return written;
    });
    hashes_.submit([this, &buffer] {
        hash_.update(buffer);
        return 0;
    });
    if (in_flight_.size() > depth_)
        if (auto failed = take_oldest()) return std::unexpected(*failed);
    return spare();
}

std::optional<IoError> FileSink::drain() {
    while (!in_flight_.empty()) take_oldest();
    out_ = File();
    return failure_;
}

IoResult<FileSink::Written> FileSink::finish() {
    if (auto failed = drain()) return std::unexpected(*failed);
    return Written{hash_.finish(), bytes_};
}

std::optional<Bytes> FileSink::spare() {
    if (spares_.empty()) return std::nullopt;
    auto b = std::move(spares_.front());
    spares_.pop_front();
    return b;
}

}  // namespace quorvel::base
