#pragma once
// The container options the pipeline benchmarks write with: the synthetic
// novel in 4 MiB chunks, zstd level 3, encrypted under a fresh data key.

#include <string>

#include "quorvel/base/ed25519.hpp"
#include "quorvel/format/dek.hpp"
#include "quorvel/format/writer.hpp"

namespace quorvel::bench {

// The signing key is borrowed and must outlive the options.
inline format::ContainerWriteOptions synthetic_write_options(const base::Ed25519SigningKey& signing_key,
                                                             std::string platform, std::string entry_point) {
    format::ContainerWriteOptions options;
    options.game_id = "synthetic-novel";
    options.release_id = "1.0.0";
    options.build_id = "bench";
    options.game_name = "Synthetic Novel";
    options.engine = {"renpy", "8.3.0", std::nullopt};
    options.platform = std::move(platform);
    options.architecture = "x86_64";
    options.entry_point = std::move(entry_point);
    options.created_at = "2026-12-17T00:00:00+00:00";
    options.key_wrap = format::KeyWrap{format::generate_random_key(), "kek-local-v1"};
    options.signing_key = &signing_key;
    options.chunk_size = 4 << 20;
    options.compression_level = 3;
    options.compress = true;
    return options;
}

}  // namespace quorvel::bench
