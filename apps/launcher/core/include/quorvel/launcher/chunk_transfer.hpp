#pragma once
// The native half of the page's chunk transfers: storing a downloaded chunk
// in the shared chunk store, and reading a stored chunk back for upload. The
// store is addressed by the name the page gives; whoever uses a chunk for an
// install, an update or a play session checks its SHA-256 first.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/base/bytes.hpp"

namespace quorvel::launcher {

inline constexpr std::string_view kChunkHashHeader = "x-chunk-hash";

// A stored hash as the page may send it: white space cut from both ends,
// ASCII capitals made small; then it must be exactly 64 characters of
// "0123456789abcdef". Nothing otherwise.
std::optional<std::string> normalize_chunk_hash(std::string_view text);

// A header value may hold only tabs and printable ASCII (32 to 126).
bool is_visible_header_value(std::string_view value);

struct WriteChunkInput {
    std::filesystem::path store;  // the shared chunk store folder
    std::string hash;             // normalised
    base::Bytes body;
};

struct ReadChunkInput {
    std::filesystem::path chunk_file;
};

// Creates the store with its parents and makes the body the content of
// "{hash}.chunk": a file there that already holds bytes of that hash stays
// as it is; anything else is replaced whole through a temporary file and a
// rename, never written in place. Fails with the file system's text.
std::expected<void, std::string> write_chunk_file_job(const WriteChunkInput& input);

// The whole chunk file, unchecked; fails with the file system's text.
std::expected<base::Bytes, std::string> read_chunk_file_job(const ReadChunkInput& input);

}  // namespace quorvel::launcher
