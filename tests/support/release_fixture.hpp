#pragma once
// Published releases for tests: a signed container of generated files, its
// release manifest as the backend would serve it, and its stored chunks in a
// shared chunk store, the way the release publisher lays them out.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "container_fixture.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/manifest.hpp"
#include "quorvel/format/reader.hpp"
#include "temp_dir.hpp"

namespace quorvel::testing {

// A small made-up game: a script, an image, an engine binary and the launcher
// flagged executable, and an empty file. salt changes the script and image.
inline std::vector<FixtureFile> sample_game_files(char salt = 'a') {
    return {
        {"game/script.rpyc", compressible_text(3000, salt), false, format::FileCategory::rpyc_script},
        {"game/images/bg.png", noise(2500, static_cast<std::uint64_t>(salt)), false, format::FileCategory::asset_data},
        {"lib/py3-linux-x86_64/python", noise(700), true, format::FileCategory::linux_executable},
        {"Game.sh", "#!/bin/sh\nexit 0\n", true, format::FileCategory::linux_executable},
        {"empty.txt", "", false, format::FileCategory::other},
    };
}

struct PublishedRelease {
    format::AuthenticationBlock block;
    std::optional<base::Key32> data_key;  // absent when unencrypted
    std::filesystem::path container;

    const format::ReleaseManifest& manifest() const { return block.manifest; }
};

class ReleaseWorld {
public:
    ReleaseWorld() : containers_(dir_.path() / "containers") {
        containers_.options().platform = "linux-x86_64";
        containers_.options().entry_point = "Game.sh";
    }

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& store() const { return store_; }
    ContainerFixture& containers() { return containers_; }
    const std::filesystem::path& dir() const { return dir_.path(); }

    // Writes the container and puts each of its stored chunks into the store.
    PublishedRelease publish(const std::string& game, const std::string& release,
                             const std::vector<FixtureFile>& files) {
        containers_.options().game_id = game;
        containers_.options().release_id = release;
        const std::string name = game + "_" + release + ".qvl";
        auto written = containers_.write(files, name);
        if (!written) throw std::runtime_error(written.error().message());
        auto reader = format::open_container(containers_.path(name));
        if (!reader) throw std::runtime_error(reader.error().message());
        std::filesystem::create_directories(store_);
        for (const auto& record : reader->chunks) {
            auto stored = format::read_stored_chunk(*reader, record.chunk_index);
            if (!stored) throw std::runtime_error(stored.error().message());
            (void)base::write_file(chunk_path(format::digest_to_hex(record.stored_hash)), *stored);
        }
        return {*reader->authentication, written->data_key, containers_.path(name)};
    }

    // The manifest changed by a test, signed again by the same key.
    format::AuthenticationBlock resign(format::ReleaseManifest manifest) const {
        return format::sign_release_manifest(std::move(manifest), containers_.signing_key());
    }

    std::filesystem::path chunk_path(const std::string& stored_hash_hex) const {
        return store_ / (stored_hash_hex + ".chunk");
    }

private:
    TempDir dir_;
    ContainerFixture containers_;
    std::filesystem::path root_ = dir_.path() / "QuorvelRuntime";
    std::filesystem::path store_ = dir_.path() / "r2-staging" / "shared-chunks";
};

}  // namespace quorvel::testing
