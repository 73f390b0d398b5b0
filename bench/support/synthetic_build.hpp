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

// A tree of `files` files spread in size as a game's are: most under 16 KiB
// (scripts, compiled scripts, small images), some up to 512 KiB, about one
// in two hundred of a few MiB, and four archives that share what is left of
// total_bytes (a few hundred MiB each at 1.6 GiB). Folders of a hundred files
// or so, a few levels deep.
SyntheticBuildSummary generate_mixed_tree(const std::filesystem::path& root, std::uint64_t files,
                                          const SyntheticBuildOptions& options = {});

// `files` files of `size` bytes of text each, a thousand to a folder.
SyntheticBuildSummary generate_tiny_tree(const std::filesystem::path& root, std::uint64_t files, std::uint64_t size,
                                         const SyntheticBuildOptions& options = {});

// `files` files of `size` bytes of text each, one to a folder, a hundred
// folders to a folder above them.
SyntheticBuildSummary generate_spread_tree(const std::filesystem::path& root, std::uint64_t files, std::uint64_t size,
                                           const SyntheticBuildOptions& options = {});

// What a build needs beyond its content to pass the packager's validation,
// added to the game folder root/<name>/ where missing: the launcher
// "SyntheticNovel.sh" (a game that exits at once), the engine's "renpy/" and
// "lib/" folders and a compiled script "game/script.rpyc".
void add_launcher_and_engine(const std::filesystem::path& root);

}  // namespace quorvel::bench
