#pragma once
// Extraction: writes every file of an opened container into a folder,
// checking every chunk on the way and every whole file at the end.

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/base/secret.hpp"
#include "quorvel/format/error.hpp"
#include "quorvel/format/file_index.hpp"
#include "quorvel/format/reader.hpp"

namespace quorvel::format {

// Each entry's path text paired with a copy of the entry, in index order.
Result<std::vector<std::pair<std::string, IndexEntry>>> resolve_index_paths(const FileIndex& index);

struct ExtractOptions {
    // Worker threads for reading, checking and opening chunks; 0 picks the
    // hardware's count. Files, their order and every error are the same for
    // any count.
    std::size_t workers = 0;
    // Once requested, extraction ends as soon as it can with the I/O error
    // "Operation canceled", leaving what it wrote for the caller to remove:
    // for a caller that has learnt meanwhile that it will not keep the files.
    std::stop_token stop{};
};

// The number of files written. On failure, files finished before it stay, and
// so does the partly written file of a chunk that failed; a file that fails
// its whole-file check is removed.
Result<std::uint64_t> extract_container(const ContainerReader& reader, const std::filesystem::path& target,
                                        const base::Key32* key, const ExtractOptions& options = {});

}  // namespace quorvel::format
