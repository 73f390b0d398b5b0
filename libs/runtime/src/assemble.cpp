#include "quorvel/runtime/assemble.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "quorvel/base/file_sink.hpp"
#include "quorvel/base/sha256.hpp"
#include "quorvel/base/worker_pool.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/paths.hpp"

namespace quorvel::runtime {

namespace fs = std::filesystem;
namespace ae = assembly_error;

namespace {

// The plain and stored bytes of the chunks in flight stay below this, unless
// two chunks alone are larger.
constexpr std::uint64_t kInFlightBytes = std::uint64_t{512} << 20;

// One chunk as the sequential loop would have it when it writes it: its plain
// bytes, or the error that stops the assembly there.
struct Fetched {
    ChunkBuffers buffers;
    std::optional<AssemblyError> error;
};

// Walks the chunk runs of the file entries in list order, ahead of the
// writing, and hands each chunk to the pool.
class Fetcher {
public:
    Fetcher(const format::ReleaseManifest& manifest, const ChunkProvider& provider, std::size_t workers)
        : manifest_(manifest),
          provider_(provider),
          pool_(workers),
          window_(pool_, window_size(manifest, pool_.size())) {}

    Fetched next() {
        while (!done_ && !window_.full()) produce();
        return window_.take();
    }

    void recycle(ChunkBuffers buffers) { spare_.push_back(std::move(buffers)); }

private:
    static std::size_t window_size(const format::ReleaseManifest& manifest, std::size_t workers) {
        std::uint64_t largest = 1;
        for (const auto& chunk : manifest.chunks)
            largest = std::max<std::uint64_t>(largest, std::min(chunk.uncompressed_size, format::kMaxChunkSize));
        const std::uint64_t fits = kInFlightBytes / (2 * largest);
        return static_cast<std::size_t>(std::clamp<std::uint64_t>(fits, 2, workers + 2));
    }

    void produce() {
        const auto& files = manifest_.files;
        while (file_ < files.size() && k_ >= files[file_].chunk_count) {
            ++file_;
            k_ = 0;
        }
        if (file_ == files.size()) {
            done_ = true;
            return;
        }
        const std::uint64_t position = std::uint64_t{files[file_].first_chunk_index} + k_++;
        if (position >= manifest_.chunks.size()) {
            done_ = true;
            auto missing = format::ContainerError(
                format::container_error::MalformedChunkTable{fmt::format("missing chunk {}", position)});
            window_.submit([missing] { return Fetched{{}, AssemblyError(ae::Format{missing})}; });
            return;
        }
        Fetched fetched{take_spare(), std::nullopt};
        window_.submit([this, fetched = std::move(fetched), position]() mutable {
            const auto i = static_cast<std::size_t>(position);
            if (auto opened = provider_.open(i, manifest_.chunks[i], fetched.buffers); !opened)
                fetched.error = std::move(opened.error());
            return std::move(fetched);
        });
    }

    ChunkBuffers take_spare() {
        if (spare_.empty()) return {};
        ChunkBuffers buffers = std::move(spare_.back());
        spare_.pop_back();
        return buffers;
    }

    const format::ReleaseManifest& manifest_;
    const ChunkProvider& provider_;
    std::size_t file_ = 0;
    std::uint64_t k_ = 0;
    bool done_ = false;
    std::vector<ChunkBuffers> spare_;
    base::WorkerPool pool_;
    base::OrderedWindow<Fetched> window_;  // declared last: drained first
};

std::unexpected<AssemblyError> io_error(base::IoError error) {
    return std::unexpected(AssemblyError(ae::Io{std::move(error)}));
}

base::IoResult<void> add_execute_bits(const base::File& file) {
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0 || ::fchmod(file.fd(), (st.st_mode & 07777) | 0111) != 0)
        return std::unexpected(base::IoError::from_errno(errno));
    return {};
}

}  // namespace

AssemblyResult<void> assemble_release(const format::ReleaseManifest& manifest, const fs::path& folder,
                                      const ChunkProvider& provider, const AssembleOptions& options) {
    Fetcher chunks(manifest, provider, options.workers);
    // Each file is written and hashed on two threads of the sink's while the
    // next chunks are fetched; the sink behaves as a plain loop would.
    base::FileSink sink;
    for (const auto& entry : manifest.files) {
        auto path = format::safe_extract_path(folder, entry.path);
        if (!path) return std::unexpected(AssemblyError(ae::Format{std::move(path.error())}));
        if (path->has_parent_path()) {
            std::error_code ec;
            fs::create_directories(path->parent_path(), ec);
            if (ec) return io_error(base::IoError::from_error_code(ec));
        }
        auto out = base::File::create(*path);
        if (!out) return io_error(out.error());
        if (entry.executable)
            if (auto marked = add_execute_bits(*out); !marked) return io_error(marked.error());

        sink.begin(std::move(*out));
        for (std::uint32_t k = 0; k < entry.chunk_count; ++k) {
            Fetched chunk = chunks.next();
            if (chunk.error) {
                // A write of an earlier chunk that failed came first.
                if (auto failed = sink.drain()) return io_error(*failed);
                return std::unexpected(std::move(*chunk.error));
            }
            auto pushed = sink.push(std::move(chunk.buffers.plain));
            if (!pushed) return io_error(pushed.error());
            chunk.buffers.plain = pushed->value_or(base::Bytes{});
            chunks.recycle(std::move(chunk.buffers));
        }
        auto finished = sink.finish();  // closed before the whole-file check
        if (!finished) return io_error(finished.error());
        const std::uint64_t written = finished->bytes;
        const std::string computed = format::digest_to_hex(finished->digest);
        if (written != entry.original_size || computed != entry.content_hash_hex)
            return std::unexpected(AssemblyError(ae::FileMismatch{entry.path, entry.content_hash_hex, computed}));
    }
    return {};
}

}  // namespace quorvel::runtime
