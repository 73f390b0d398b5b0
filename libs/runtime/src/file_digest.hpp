#pragma once
// The SHA-256 and length of a whole file, read in blocks.

#include <cstdint>
#include <filesystem>

#include "quorvel/base/io.hpp"
#include "quorvel/base/sha256.hpp"

namespace quorvel::runtime {

struct FileDigest {
    base::Digest digest{};
    std::uint64_t size = 0;
};

base::IoResult<FileDigest> digest_file(const std::filesystem::path& path);

}  // namespace quorvel::runtime
