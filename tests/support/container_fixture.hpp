/*
 * Turns lists of in-memory files into signed container files on disk. A write first puts the
 * contents under the input directory, then hands the collected list to the container writer with
 * the fixture's options. Those options are shared by all writes of one fixture, so a change made
 * through options() lasts until it is changed again.
 */
#pragma once
// Small containers for tests: files generated on the spot, written with a
// fresh signing key, and the means to tamper with the bytes afterwards.

#include <filesystem>
#include <string>
#include <vector>

#include "quorvel/base/ed25519.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/format/dek.hpp"
#include "quorvel/format/writer.hpp"

namespace quorvel::testing {

// The path serves both as the place under the input directory and as the name in the container.
// The executable flag travels only in the collected list; input does not set it on the disk file.
struct FixtureFile {
    std::string relative_path;
    std::string content;
    bool executable = false;
    format::FileCategory category = format::FileCategory::other;
};

// Text that zstd shrinks well.
inline std::string compressible_text(std::size_t size, char salt = 'a') {
    std::string out;
    out.reserve(size);
    const std::string words = std::string("label start:\n    \"Hello,\" she said. ") + salt + "\n";
    while (out.size() < size) out += words;
    // The loop adds whole phrases and may overshoot: at 38 bytes each, 3000 takes 79 phrases, or
    // 3002 bytes, and the last 2 are cut off.
    out.resize(size);
    return out;
}

// Bytes zstd cannot shrink, reproducible from the seed.
inline std::string noise(std::size_t size, std::uint64_t seed = 1) {
    std::string out(size, '\0');
    // An xorshift state of zero would stay zero; the + 1 makes seed 0 start from 1.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

class ContainerFixture {
public:
    explicit ContainerFixture(const std::filesystem::path& dir)
        : dir_(dir), signing_key_(base::Ed25519SigningKey::generate()), kek_(format::generate_random_key()) {
        options_.game_id = "game-1";
        options_.release_id = "rel-1";
        options_.build_id = "build-1";
        options_.game_name = "Test Game";
        options_.engine = {"renpy", "8.3.0", std::nullopt};
        options_.platform = "windows-x86_64";
        options_.architecture = "x86_64";
        options_.entry_point = "Game.exe";
        options_.created_at = "2026-12-17T00:00:00+00:00";
        options_.key_wrap = format::KeyWrap{kek_, "kek-local-v1"};
        // Points at this object's own member, so the options are usable only while the fixture
        // lives and stays in place.
        options_.signing_key = &signing_key_;
        // Small enough that a file of 3000 bytes needs several chunks.
        options_.chunk_size = 1024;
        options_.compression_level = 3;
        options_.compress = true;
    }

    format::ContainerWriteOptions& options() { return options_; }
    const base::Ed25519SigningKey& signing_key() const { return signing_key_; }
    const base::Key32& kek() const { return kek_; }

    // Writes the files under <dir>/input and returns their collected list.
    std::vector<format::CollectedFile> input(const std::vector<FixtureFile>& files) {
        std::vector<format::CollectedFile> out;
        for (const auto& f : files) {
            auto path = dir_ / "input" / f.relative_path;
            std::filesystem::create_directories(path.parent_path());
            (void)base::write_file(path, base::as_bytes(f.content));
            out.push_back({f.relative_path, path, f.category, f.executable});
        }
        return out;
    }

    format::Result<format::ContainerWriteSummary> write(const std::vector<FixtureFile>& files,
                                                        const std::string& name = "game.qvl") {
        return format::write_container(input(files), options_, dir_ / name);
    }

    std::filesystem::path path(const std::string& name = "game.qvl") const { return dir_ / name; }

private:
    std::filesystem::path dir_;
    base::Ed25519SigningKey signing_key_;
    base::Key32 kek_;
    format::ContainerWriteOptions options_;
};

}  // namespace quorvel::testing
