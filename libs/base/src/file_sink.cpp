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
    in_flight_.pop_front();
    if (!written && !failure_) failure_ = written.error();
    return failure_;
}

IoResult<void> FileSink::push(ByteView bytes, std::shared_ptr<const void> keep) {
    if (failure_) return std::unexpected(*failure_);
    if (in_flight_.size() >= depth_)
        if (auto failed = take_oldest()) return std::unexpected(*failed);
    bytes_ += bytes.size();
    in_flight_.push_back(std::move(keep));
    writes_.submit([this, bytes]() -> IoResult<void> {
        if (write_failed_) return {};  // nothing after a failed write
        auto written = out_.write_all(bytes);
        if (!written) write_failed_ = true;
        return written;
    });
    hashes_.submit([this, bytes] {
        hash_.update(bytes);
        return 0;
    });
    return {};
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

}  // namespace quorvel::base
