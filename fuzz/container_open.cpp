// Opens arbitrary bytes as a container, verifies it, reads every chunk with
// and without a key and extracts it: nothing may crash, leak or read out of
// bounds, and memory stays bounded by the input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "quorvel/format/extract.hpp"
#include "quorvel/format/reader.hpp"

namespace {

// One in-memory file reused for every input.
int memory_file() {
    static int fd = memfd_create("container", 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int fd = memory_file();
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    auto path = std::filesystem::path("/proc/self/fd") / std::to_string(fd);

    auto reader = quorvel::format::open_container(path);
    if (!reader) return 0;
    (void)quorvel::format::verify_container_authentication(*reader, std::nullopt);
    quorvel::base::Key32 key;  // all zero: a wrong key for any real container
    for (std::uint32_t i = 0; i < reader->chunks.size() && i < 64; ++i) {
        (void)quorvel::format::read_chunk(*reader, i, nullptr);
        (void)quorvel::format::read_chunk(*reader, i, &key);
    }
    // Extraction writes files: only for small inputs, into a private folder.
    if (reader->index.entries.size() <= 16) {
        static const auto target = std::filesystem::temp_directory_path() / ("fuzz-extract-" + std::to_string(getpid()));
        (void)quorvel::format::extract_container(*reader, target, &key, {.workers = 2});
        std::error_code ignored;
        std::filesystem::remove_all(target, ignored);
    }
    return 0;
}
