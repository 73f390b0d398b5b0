#pragma once
// Releases as the page finds them before it installs one: a container written
// by the container writer, published into the launcher's data root (its
// chunks in the shared chunk store, its signed "manifest.json" in the release
// tree), and the manifest's text. The data key is wrapped under the
// launcher's own KEK, as for a release compiled on this machine.

#include <filesystem>
#include <string>
#include <vector>

#include "container_fixture.hpp"
#include "launcher_harness.hpp"
#include "quorvel/base/io.hpp"
#include "quorvel/compiler/publish.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/format/envelope_json.hpp"

namespace quorvel::launcher::testing {

struct PublishedRelease {
    format::ReleaseManifest manifest;
    std::string manifest_json;  // the published signed block
    std::filesystem::path container;
};

// A game that prints what it was given, writes a save at once and another
// just before it exits with the given code.
inline std::string fake_game_script(int exit_code, double linger_seconds = 0) {
    return fmt::format(
        "#!/bin/sh\n"
        "echo \"playing $QUORVEL_GAME_ID $QUORVEL_RELEASE_ID managed=$QUORVEL_MANAGED_RUNTIME\"\n"
        "echo \"saves in $RENPY_SAVE_DIRECTORY\" >&2\n"
        "printf first > \"$QUORVEL_SAVE_DIR/1-1-LT1.save\"\n"
        "sleep {}\n"
        "printf last > \"$QUORVEL_SAVE_DIR/2-1-LT1.save\"\n"
        "exit {}\n",
        linger_seconds, exit_code);
}

inline std::vector<quorvel::testing::FixtureFile> fake_game_files(int exit_code = 0, double linger_seconds = 0,
                                                                  std::string_view script_text = "label start:\n") {
    return {
        {"game.sh", fake_game_script(exit_code, linger_seconds), true, format::FileCategory::linux_executable},
        {"game/script.rpy", std::string(script_text), false, format::FileCategory::rpyc_script},
        {"game/images.rpa", quorvel::testing::noise(5000), false, format::FileCategory::rpa_archive},
        {"renpy/common/00start.rpy", quorvel::testing::compressible_text(4000), false,
         format::FileCategory::rpyc_script},
    };
}

// The fake game whose program runs `before`, waits (a minute at most) until
// the file go_on exists, then runs `after`: shell lines, each with its line
// feed.
inline std::vector<quorvel::testing::FixtureFile> fake_game_waiting_for(const std::filesystem::path& go_on,
                                                                        std::string_view before = "",
                                                                        std::string_view after = "") {
    auto files = fake_game_files();
    files[0].content =
        fmt::format("#!/bin/sh\n{}i=0; while [ ! -e '{}' ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i + 1)); done\n{}",
                    before, go_on.string(), after);
    return files;
}

class ReleaseFactory {
public:
    explicit ReleaseFactory(LauncherHarness& harness) : harness_(harness) {
        auto context = harness.state().context().lock();
        kek_ = (*context)->kek;
    }

    quorvel::testing::ContainerFixture& next(std::string game_id, std::string release_id) {
        auto dir = harness_.scratch() / fmt::format("release-{}", ++count_);
        std::filesystem::create_directories(dir);
        fixture_ = std::make_unique<quorvel::testing::ContainerFixture>(dir);
        auto& options = fixture_->options();
        options.game_id = std::move(game_id);
        options.release_id = std::move(release_id);
        options.platform = "linux-x86_64";
        options.entry_point = "game.sh";
        options.key_wrap = format::KeyWrap{kek_, "kek-local-v1"};
        return *fixture_;
    }

    // Writes the container of the fixture last made by next() and publishes it.
    PublishedRelease publish(const std::vector<quorvel::testing::FixtureFile>& files) {
        auto written = fixture_->write(files);
        if (!written) throw std::runtime_error("fixture container: " + written.error().message());
        auto published = compiler::publish_release(fixture_->path(), harness_.data_root() / "r2-staging");
        if (!published) throw std::runtime_error("fixture publish: " + published.error().message());
        auto text = base::read_text_file(published->manifest_path);
        if (!text) throw std::runtime_error("fixture manifest: " + text.error().message());
        return {written->manifest, std::move(*text), fixture_->path()};
    }

    PublishedRelease publish(std::string game_id, std::string release_id,
                             const std::vector<quorvel::testing::FixtureFile>& files) {
        next(std::move(game_id), std::move(release_id));
        return publish(files);
    }

    const base::Key32& kek() const { return kek_; }

private:
    LauncherHarness& harness_;
    base::Key32 kek_;
    int count_ = 0;
    std::unique_ptr<quorvel::testing::ContainerFixture> fixture_;
};

inline std::string install_args(std::string_view manifest_json) {
    return nlohmann::json{{"manifestJson", manifest_json}}.dump();
}

}  // namespace quorvel::launcher::testing
