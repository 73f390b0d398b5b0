// quorvel_write_downloaded_chunk and quorvel_read_staged_chunk.

#include "quorvel/launcher/chunk_transfer.hpp"

#include <system_error>

#include "../answers.hpp"
#include "../text.hpp"
#include "commands.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/launcher/arguments.hpp"
#include "quorvel/launcher/data_root.hpp"
#include "quorvel/runtime/chunk_store.hpp"

namespace quorvel::launcher {

namespace fs = std::filesystem;

// Moves single chunk files between the page and the shared chunk folder under the data root, one
// command for each direction. Both commands pass the page's hash through normalize_chunk_hash
// before they touch the disk, so the name they use is 64 lowercase hex digits and can hold no
// separator or dot. Each holds the context lock only while it works out a path and does its file
// work after releasing it.
std::optional<std::string> normalize_chunk_hash(std::string_view text) {
    std::string hash(text::trim_white_space(text));
    text::to_ascii_lower(hash);
    // The length is tested after trimming, so 64 digits with white space around them pass, while
    // the same digits behind a "0x" make 66 characters and are refused.
    if (hash.size() != 64) return std::nullopt;
    for (char c : hash)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    return hash;
}

bool is_visible_header_value(std::string_view value) {
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Through the unsigned cast, bytes of 128 and up compare as greater than 126 and are
        // refused even where char is signed. An empty value passes here; normalize_chunk_hash then
        // refuses it for its length.
        if (byte != '\t' && (byte < 32 || byte > 126)) return false;
    }
    return true;
}

std::expected<void, std::string> write_chunk_file_job(const WriteChunkInput& input) {
    std::error_code error;
    fs::create_directories(input.store, error);
    if (error) return std::unexpected(base::IoError::from_error_code(error).message());
    // A chunk file that already holds the bytes of its name may be what an
    // installed release is built from: it stays, whatever the body.
    auto written = runtime::store_chunk_file(input.store, input.hash, input.body);
    if (!written) return std::unexpected(written.error().message());
    return {};
}

std::expected<base::Bytes, std::string> read_chunk_file_job(const ReadChunkInput& input) {
    auto bytes = base::read_file(input.chunk_file);
    if (!bytes) return std::unexpected(bytes.error().message());
    return std::move(*bytes);
}

namespace commands {

IpcResponse write_downloaded_chunk(LauncherState& state, IpcRequest& request) {
    auto header = request.headers.find(std::string(kChunkHashHeader));
    if (header == request.headers.end() || !is_visible_header_value(header->second))
        return failure_answer("missing x-chunk-hash header");
    auto hash = normalize_chunk_hash(header->second);
    if (!hash) return failure_answer("invalid chunk hash");
    if (!has_raw_body(request)) return failure_answer("expected raw binary chunk body");

    std::filesystem::path store;
    {
        auto context = state.context().lock();
        if (!context) return failure_answer(std::move(context.error()));
        store = shared_chunk_dir((*context)->data_root);
    }
    // The body is moved out of the request, so has_raw_body has to be asked before this point.
    const WriteChunkInput input{.store = std::move(store), .hash = std::move(*hash), .body = std::move(request.body)};
    auto written = write_chunk_file_job(input);
    if (!written) return failure_answer(std::move(written.error()));
    return null_answer();
}

IpcResponse read_staged_chunk(LauncherState& state, IpcRequest& request) {
    auto argument = CommandArguments(request).text("storedHashHex");
    if (!argument) return failure_answer(std::move(argument.error()));
    auto hash = normalize_chunk_hash(*argument);
    if (!hash) return failure_answer("invalid 64-char hex chunk hash");

    ReadChunkInput input;
    {
        auto context = state.context().lock();
        if (!context) return failure_answer(std::move(context.error()));
        // The normalized hash names the file, so "AB..." and "ab..." from the page lead to the
        // same chunk.
        input.chunk_file = shared_chunk_dir((*context)->data_root) / (*hash + ".chunk");
    }
    auto bytes = read_chunk_file_job(input);
    if (!bytes) return failure_answer(std::move(bytes.error()));
    return IpcResponse::raw(std::move(*bytes));
}

}  // namespace commands

}  // namespace quorvel::launcher
