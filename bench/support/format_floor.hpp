#pragma once
// The format's compute floor of a container: the work the format fixes for
// every byte, at this machine's per-core rates, spread over the cores a
// pipeline may use. A pipeline can go no faster; its time against this floor
// says how much of the machine it turns into that work.
//
// A reader (extraction, install, play session) reads every stored byte, hashes
// it (its stored hash), opens it (XChaCha20-Poly1305), decompresses the chunks
// stored compressed, hashes every plain byte (its chunk's content id), hashes
// the plain bytes of files of more than one chunk once more (their whole-file
// hash; a file of one chunk has its chunk's) and writes every plain byte. The
// writer does the same the other way round: reads, hashes whole files,
// compresses what it tries to, hashes chunks, seals, hashes and writes the
// stored bytes. Reads and writes count at what the file system in the
// benchmark's folder takes a core for them: a copy between the caller and
// the page cache, and the pages the cache gives or takes.

#include <cstdint>
#include <filesystem>

#include "quorvel/base/secret.hpp"
#include "quorvel/format/reader.hpp"

namespace quorvel::bench {

// Bytes a second on one core.
struct CoreRates {
    double sha256 = 0;
    double aead = 0;    // XChaCha20-Poly1305 as the pipelines seal and open
    double zstd = 0;    // level 3, plain bytes in
    double unzstd = 0;  // plain bytes out
    double read = 0;    // a file read in chunks of 4 MiB, from the page cache
    double write = 0;   // a new file written in chunks of 4 MiB
};

// What the format asks of a container's bytes.
struct FormatWork {
    std::uint64_t plain = 0;        // plain bytes of every chunk
    std::uint64_t stored = 0;       // stored bytes of every chunk
    std::uint64_t compressed = 0;   // plain bytes of the chunks stored compressed
    std::uint64_t tried = 0;        // plain bytes of files the writer compresses
    std::uint64_t whole_files = 0;  // plain bytes of files of more than one chunk
    bool encrypted = false;
};

FormatWork format_work(const format::ContainerReader& reader);

// SHA-256 and the AEAD on buffers of a chunk's size; zstd on chunks of the
// container itself, up to 48 MiB of them spread over it; reads and writes of
// a file of 256 MiB in `folder`.
CoreRates measure_core_rates(const format::ContainerReader& reader, const base::Key32* key,
                             const std::filesystem::path& folder);

// Seconds the work takes on `cores` cores at these rates.
double reader_floor_seconds(const FormatWork& work, const CoreRates& rates, unsigned cores);
double writer_floor_seconds(const FormatWork& work, const CoreRates& rates, unsigned cores);

}  // namespace quorvel::bench
