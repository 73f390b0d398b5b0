// Writes a few small, valid containers for the container fuzz target's seed
// corpus:  make_container_seeds <folder>
#include <cstdio>
#include <filesystem>

#include "quorvel/base/io.hpp"
#include "quorvel/format/dek.hpp"
#include "quorvel/format/writer.hpp"

namespace fs = std::filesystem;
using namespace quorvel;

// Exits with 2 on wrong usage, 1 when at least one container could not be written, and 0
// otherwise. The four writes share one options object that is changed between them, so their order
// decides what each seed contains.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    const fs::path input = fs::temp_directory_path() / "quorvel-seed-input";
    fs::create_directories(input / "game");
    (void)base::write_file(input / "game/script.rpy", base::as_bytes("label start:\n    \"Hello.\"\n    return\n"));
    (void)base::write_file(input / "Game.exe", base::as_bytes(std::string(40, 'M')));
    (void)base::write_file(input / "empty.txt", {});
    std::vector<format::CollectedFile> files = {
        {"game/script.rpy", input / "game/script.rpy", format::FileCategory::other, false},
        {"Game.exe", input / "Game.exe", format::FileCategory::windows_executable, true},
        {"empty.txt", input / "empty.txt", format::FileCategory::configuration, false},
    };

    // A new key on each run, so the signed output differs between runs although created_at is
    // fixed. The options hold only its address, so it must outlive the last write.
    auto key = base::Ed25519SigningKey::generate();
    format::ContainerWriteOptions options;
    options.game_id = "g";
    options.release_id = "r";
    options.build_id = "b";
    options.game_name = "Seed";
    options.engine = {"renpy", "8.3.0", "3.9.10"};
    options.platform = "windows-x86_64";
    options.architecture = "x86_64";
    options.entry_point = "Game.exe";
    options.created_at = "2026-12-17T00:00:00+00:00";
    options.signing_key = &key;
    // Small enough that even these inputs span chunks: the 40 bytes of Game.exe split into 16, 16
    // and 8.
    options.chunk_size = 16;
    options.compression_level = 3;

    fs::create_directories(out);
    int failures = 0;
    // Captures options by reference, so each call uses the settings as they stand then. A failure
    // is counted and the remaining seeds are still attempted.
    auto write = [&](const char* name, const std::vector<format::CollectedFile>& list) {
        auto r = format::write_container(list, options, out / name);
        if (!r) {
            std::fprintf(stderr, "%s: %s\n", name, r.error().message().c_str());
            ++failures;
        }
    };
    options.unencrypted = true;
    write("plain", files);
    options.compress = true;
    write("compressed", files);
    // compress stays on from the previous seed, so this one is both compressed and encrypted.
    options.unencrypted = false;
    options.data_key = base::Key32{};  // all zero: the fuzz target tries this key
    options.key_wrap = format::KeyWrap{format::generate_random_key(), "kek-local-v1"};
    write("encrypted", files);
    // No files at all, under the same compressed and encrypted settings.
    write("empty", {});
    fs::remove_all(input);
    return failures == 0 ? 0 : 1;
}
