#include "quorvel/compiler/publish.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "chunk_file.hpp"
#include "quorvel/base/atomic_file.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/base/worker_pool.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/envelope_json.hpp"
#include "quorvel/format/reader.hpp"
#include "quorvel/runtime/layout.hpp"

namespace quorvel::compiler {

namespace fs = std::filesystem;
namespace ce = compiler_error;

namespace {

// The length of the content id's prefix in a published chunk's line.
constexpr std::size_t kContentPrefix = 12;

CompilerResult<void> create_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ce::Io{base::IoError::from_error_code(ec)});
    return {};
}

// One chunk record's turn, in table order: its file name in the store and,
// unless the store already held its bytes when a worker looked, its stored
// bytes as that worker read and checked them.
struct ChunkTurn {
    std::uint32_t position = 0;
    std::string file_name;
    bool present = false;
    base::Bytes stored;
    std::optional<format::ContainerError> error;
};

// Copies the stored chunks of a container into the chunk store. Workers look
// at what the store holds at each chunk's name (chunk_file::must_write) and,
// unless it holds the chunk, read the chunk straight from its place in the
// container and hash it; the calling thread writes the files in table order.
// Reading runs ahead of writing by at most the window, so memory holds a few
// chunks per worker, and the files written and the first failure are those
// of one pass in table order.
class ChunkCopier {
public:
    ChunkCopier(const format::ContainerReader& reader, fs::path chunk_dir, std::size_t workers)
        : reader_(reader),
          chunk_dir_(std::move(chunk_dir)),
          pool_(std::clamp<std::size_t>(workers == 0 ? base::default_worker_count() : workers, 1,
                                        std::max<std::size_t>(reader.chunks.size(), 1))),
          window_(pool_, pool_.size() + 2) {}

    CompilerResult<std::vector<std::string>> run() {
        lines_.reserve(reader_.chunks.size());
        for (;;) {
            while (next_ < reader_.chunks.size() && !window_.full()) produce();
            if (window_.empty()) return std::move(lines_);
            if (auto consumed = consume(window_.take()); !consumed) return std::unexpected(std::move(consumed.error()));
        }
    }

private:
    void produce() {
        const auto position = static_cast<std::uint32_t>(next_++);
        const format::ChunkRecord& record = reader_.chunks[position];
        ChunkTurn turn;
        turn.position = position;
        std::string stored_hash_hex = format::digest_to_hex(record.stored_hash);
        turn.file_name = stored_hash_hex + ".chunk";
        // A second record with the same stored hash is not looked at: the
        // first one's turn writes its file.
        turn.present = !queued_.insert(record.stored_hash).second;
        if (turn.present) {
            window_.submit([turn = std::move(turn)]() mutable { return std::move(turn); });
            return;
        }
        turn.stored = take_buffer();
        window_.submit([this, turn = std::move(turn), hash = std::move(stored_hash_hex)]() mutable {
            const format::ChunkRecord& chunk = reader_.chunks[turn.position];
            // A chunk that the store holds whole is not read from the container.
            if (!chunk_file::must_write(chunk_dir_ / turn.file_name, hash, chunk.stored_size)) {
                turn.present = true;
                return std::move(turn);
            }
            if (auto read = format::read_stored_chunk_into(reader_, turn.position, turn.stored); !read)
                turn.error = std::move(read.error());
            return std::move(turn);
        });
    }

    CompilerResult<void> consume(ChunkTurn turn) {
        if (!turn.present) {
            if (turn.error) return std::unexpected(ce::Format{std::move(*turn.error)});
            auto written = chunk_file::write(chunk_dir_ / turn.file_name, turn.stored);
            if (!written) return std::unexpected(ce::Io{std::move(written.error())});
        }
        if (turn.stored.capacity() != 0) spare_.push_back(std::move(turn.stored));
        const std::string content = format::digest_to_hex(reader_.chunks[turn.position].content_id);
        lines_.push_back(
            fmt::format("shared-chunks/{} (content={})", turn.file_name, content.substr(0, kContentPrefix)));
        return {};
    }

    base::Bytes take_buffer() {
        if (spare_.empty()) return {};
        base::Bytes buffer = std::move(spare_.back());
        spare_.pop_back();
        return buffer;
    }

    struct DigestHash {
        std::size_t operator()(const base::Digest& digest) const {
            std::size_t h = 0;
            for (std::size_t i = 0; i < sizeof h; ++i) h = (h << 8) | digest[i];
            return h;
        }
    };

    const format::ContainerReader& reader_;
    const fs::path chunk_dir_;
    std::size_t next_ = 0;
    std::unordered_set<base::Digest, DigestHash> queued_;
    std::vector<std::string> lines_;
    std::vector<base::Bytes> spare_;  // written buffers, reused for later reads

    base::WorkerPool pool_;
    base::OrderedWindow<ChunkTurn> window_;  // declared last: drained first
};

}  // namespace

CompilerResult<PublishResult> publish_release(const fs::path& container_path, const fs::path& output_root,
                                              std::size_t workers) {
    auto reader = format::open_container(container_path);
    if (!reader) return std::unexpected(ce::Format{std::move(reader.error())});
    if (!reader->authentication)
        return std::unexpected(
            ce::Format{format::container_error::MalformedAuthentication{"cannot publish unsigned .qvl container"}});

    const fs::path release_dir = output_root / "games" / runtime::path_safe_id(reader->metadata.game_id) / "releases" /
                                 runtime::path_safe_id(reader->metadata.release_id);
    const fs::path chunk_dir = output_root / "shared-chunks";
    if (auto made = create_folder(release_dir); !made) return std::unexpected(std::move(made.error()));
    if (auto made = create_folder(chunk_dir); !made) return std::unexpected(std::move(made.error()));

    // The block exactly as the container stores it; its signature is the
    // installer's to check.
    const fs::path manifest_path = release_dir / "manifest.json";
    const std::string manifest = format::authentication_block_to_pretty_json(*reader->authentication);
    if (auto written = base::write_file_atomic(manifest_path, base::as_bytes(manifest)); !written)
        return std::unexpected(ce::Io{std::move(written.error())});

    auto lines = ChunkCopier(*reader, chunk_dir, workers).run();
    if (!lines) return std::unexpected(std::move(lines.error()));

    return PublishResult{
        .manifest_path = manifest_path,
        .shared_chunk_dir = chunk_dir,
        .published_chunks = std::move(*lines),
        .package_root_hash_hex = format::digest_to_hex(reader->root_hash),
    };
}

namespace {

// The folders directly inside folder, links left out.
std::vector<fs::path> folders_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec))
        if (it->symlink_status(ec).type() == fs::file_type::directory) out.push_back(it->path());
    return out;
}

}  // namespace

void remove_abandoned_temporaries(const fs::path& output_root) {
    base::remove_abandoned_temporaries(output_root / "shared-chunks");
    for (const auto& game : folders_in(output_root / "games"))
        for (const auto& release : folders_in(game / "releases")) base::remove_abandoned_temporaries(release);
}

}  // namespace quorvel::compiler
