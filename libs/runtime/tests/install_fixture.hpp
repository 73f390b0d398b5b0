#pragma once
// A runtime root and containers of a small made-up game, for the tests of
// installs, integrity checks and rollbacks.

#include <filesystem>
#include <string>
#include <vector>

#include "container_fixture.hpp"
#include "quorvel/base/io.hpp"
#include "release_fixture.hpp"
#include "temp_dir.hpp"

namespace quorvel::testing {

struct InstallWorld {
    TempDir dir;
    ContainerFixture containers{dir.path() / "containers"};
    std::filesystem::path root = dir.path() / "QuorvelRuntime";

    InstallWorld() {
        containers.options().platform = "linux-x86_64";
        containers.options().entry_point = "Game.sh";
    }

    // A container of release `release` of game `game`; its files depend on salt.
    std::filesystem::path container(const std::string& game, const std::string& release, char salt = 'a') {
        containers.options().game_id = game;
        containers.options().release_id = release;
        std::string name = game + "_" + release + ".qvl";
        auto written = containers.write(sample_game_files(salt), name);
        if (!written) throw std::runtime_error(written.error().message());
        return containers.path(name);
    }
};

// Every regular file below root, as relative path and content.
inline std::vector<std::pair<std::string, std::string>> tree_of(const std::filesystem::path& root) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        out.emplace_back(std::filesystem::relative(entry.path(), root).generic_string(),
                         *base::read_text_file(entry.path()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

inline std::vector<std::pair<std::string, std::string>> tree_of(const std::vector<FixtureFile>& files) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : files) out.emplace_back(f.relative_path, f.content);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace quorvel::testing
