#pragma once
// A synthetic exported game build for benchmarks: a few large archives, many
// small scripts and images, some audio, an engine library folder and the
// launchers. The content mixes text-like, structured and incompressible data
// in about the proportions of a real visual-novel build. Seeded and
// reproducible; nothing in it comes from any real game.

#include <cstdint>
#include <filesystem>

namespace quorvel::bench {

struct SyntheticBuildOptions {
    std::uint64_t total_bytes = std::uint64_t{1} << 30;  // about this much in all
    std::uint64_t seed = 20261217;
};

struct SyntheticBuildSummary {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// Writes the build into root (created if missing). root/<name>/ holds the game.
SyntheticBuildSummary generate_synthetic_build(const std::filesystem::path& root,
                                               const SyntheticBuildOptions& options = {});

}  // namespace quorvel::bench
