/*
 * Writes seeded trees of made-up game files for the benchmarks to read. Each generator owns one
 * Writer, whose single Rng supplies sizes, kinds and contents alike, so adding, dropping or
 * reordering a file changes what is drawn for those after it. Writer::file() splits a file into
 * runs, picks a Kind for each, lets fill() make the bytes and adds to the summary. The two
 * generators that aim at total_bytes write their archives last, sized from what the summary
 * leaves. add_launcher_and_engine() stands apart: it draws nothing and writes fixed content.
 */
#include "synthetic_build.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::bench {

namespace fs = std::filesystem;

namespace {

// xoshiro256** seeded through splitmix64: fast and reproducible everywhere.
class Rng {
public:
    // The four words come from four different seeds, and the mixing maps different inputs to
    // different outputs, so at most one word is zero. That matters because next() would return
    // zero forever from an all-zero state; a seed of 0 is therefore fine.
    explicit Rng(std::uint64_t seed) {
        for (auto& s : state_) {
            seed += 0x9E3779B97F4A7C15ull;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            s = z ^ (z >> 31);
        }
    }
    // The result and t are taken from the old state_[1], before the exclusive-ors overwrite it.
    // Each of those uses words already changed by the ones above it, so their order is part of the
    // sequence.
    std::uint64_t next() {
        auto rotl = [](std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
        std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
        std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }
    // Gives 0 to n - 1; n must not be zero. The remainder favours low values slightly, which is
    // negligible for bounds this far below 2^64.
    std::uint64_t below(std::uint64_t n) { return next() % n; }
    // A size between lo and hi whose logarithm is uniform: as many files
    // between 1 and 2 KiB as between 8 and 16 KiB.
    std::uint64_t log_uniform(std::uint64_t lo, std::uint64_t hi) {
        // The top 53 bits over 2^53 give u in [0, 1), exactly representable in a double. With lo
        // 200 and hi 16384, u = 0.5 gives 200 * sqrt(81.92), cut to 1810. lo must be above zero.
        double u = static_cast<double>(next() >> 11) / 9007199254740992.0;
        return static_cast<std::uint64_t>(static_cast<double>(lo) *
                                          std::pow(static_cast<double>(hi) / static_cast<double>(lo), u));
    }

private:
    std::array<std::uint64_t, 4> state_{};
};

enum class Kind { text, structured, noise };

// Words are picked by index, so changing the list or its order changes the text made from a given
// seed.
const std::array<const char*, 40> kWords = {"the",     "a",     "she",     "he",     "said",     "looked",   "at",
                                            "window",  "rain",  "morning", "school", "garden",   "letter",   "smiled",
                                            "quietly", "never", "again",   "why",    "maybe",    "tomorrow", "label",
                                            "jump",    "show",  "scene",   "with",   "dissolve", "menu:",    "return",
                                            "if",      "else:", "$",       "points", "+=",       "1",        "call",
                                            "screen",  "music", "play",    "stop",   "voice"};

// Fills exactly size bytes and keeps nothing between calls except the state of rng.
void fill(Rng& rng, Kind kind, std::uint8_t* out, std::size_t size) {
    switch (kind) {
        case Kind::noise: {
            std::size_t i = 0;
            for (; i + 8 <= size; i += 8) {
                std::uint64_t v = rng.next();
                std::memcpy(out + i, &v, 8);
            }
            // The tail takes one draw per byte: 13 bytes use one draw for the first eight and five
            // more for the rest.
            for (; i < size; ++i) out[i] = static_cast<std::uint8_t>(rng.next());
            return;
        }
        case Kind::text: {
            std::size_t i = 0;
            while (i < size) {
                const char* w = kWords[rng.below(kWords.size())];
                // Both this loop and the separator below check the bound, so the last word may be
                // cut short but nothing is written past size.
                for (; *w && i < size; ++w) out[i++] = static_cast<std::uint8_t>(*w);
                if (i < size) out[i++] = rng.below(12) == 0 ? '\n' : ' ';
            }
            return;
        }
        case Kind::structured: {
            // Records of a fixed shape with small varying fields, like
            // serialized script bytecode or tables.
            std::size_t i = 0;
            // Restarts at zero in every call, so separate structured runs repeat the same counter
            // values and differ only in the random bytes.
            std::uint32_t counter = 0;
            while (i < size) {
                // Only bytes 20 to 23 (the counter), 25 (any value) and 27 (0 to 15) vary; the
                // rest repeats every 32 bytes, which is what makes this kind compressible.
                std::uint8_t record[32] = {0x80, 0x04, 0x95, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8c, 0x08, 'r',
                                           'e',  'n',  'p',  'y',  '.',  'a',  's',  't',  0x94, 0x00, 0x00,
                                           0x00, 0x00, 0x4b, 0x00, 0x4b, 0x00, 0x86, 0x94, 0x2e, 0x0a};
                std::uint32_t v = counter++;
                std::memcpy(record + 20, &v, 4);
                record[25] = static_cast<std::uint8_t>(rng.below(256));
                record[27] = static_cast<std::uint8_t>(rng.below(16));
                // Cuts the last record to fit: a size of 100 takes three whole records and 4 bytes
                // of a fourth.
                std::size_t n = std::min<std::size_t>(32, size - i);
                std::memcpy(out + i, record, n);
                i += n;
            }
            return;
        }
    }
}

// Generators read rng and summary directly between calls to file(): rng to draw the next size,
// summary.bytes to see how much of the total is used.
struct Writer {
    Rng rng;
    SyntheticBuildSummary summary;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(1 << 20);

    // A file of the given size whose content switches between kinds in runs,
    // with the given share of each kind (text, structured; the rest noise).
    void file(const fs::path& path, std::uint64_t size, double text_share, double structured_share) {
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::uint64_t left = size;
        while (left > 0) {
            // A run is 64 KiB to just under 576 KiB, or whatever is left. A file of up to 64 KiB
            // is thus a single run of one kind, and its shares act as odds for the whole file, not
            // as a mix within it.
            std::size_t run =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, 64 * 1024 + rng.below(512 * 1024)));
            double pick = static_cast<double>(rng.below(1000)) / 1000.0;
            // pick goes from 0 to 0.999. With shares 0.2 and 0.6, 0.1 gives text, 0.5 structured
            // and 0.85 noise; a text share of 1.0 is always text, and two zero shares are always
            // noise.
            Kind kind = pick < text_share                      ? Kind::text
                        : pick < text_share + structured_share ? Kind::structured
                                                               : Kind::noise;
            // The longest run fits the 1 MiB buffer, so one pass is enough at present; the loop
            // matters once runs may outgrow it.
            for (std::size_t done = 0; done < run;) {
                std::size_t n = std::min(run - done, buffer.size());
                fill(rng, kind, buffer.data(), n);
                out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(n));
                done += n;
            }
            left -= run;
        }
        ++summary.files;
        summary.bytes += size;
    }
};

}  // namespace

// The small files are written whatever total_bytes says, so it is a target and not a limit: if
// they already exceed it, the archives come out empty.
SyntheticBuildSummary generate_synthetic_build(const fs::path& root, const SyntheticBuildOptions& options) {
    Writer w{Rng(options.seed), {}};
    const fs::path game = root / "SyntheticNovel-1.0-pc";
    const std::uint64_t total = options.total_bytes;

    // Launchers and the engine's own files: small, structured.
    w.file(game / "SyntheticNovel.exe", 150 * 1024, 0.1, 0.6);
    w.file(game / "SyntheticNovel.sh", 2 * 1024, 1.0, 0.0);
    w.file(game / "SyntheticNovel.py", 4 * 1024, 1.0, 0.0);
    for (int i = 0; i < 40; ++i)
        w.file(game / "renpy" / ("module_" + std::to_string(i) + ".py"), 8 * 1024 + w.rng.below(60 * 1024), 1.0, 0.0);
    for (int i = 0; i < 30; ++i)
        w.file(game / "lib" / "py3-linux-x86_64" / ("lib" + std::to_string(i) + ".so"),
               50 * 1024 + w.rng.below(900 * 1024), 0.05, 0.75);

    // Scripts: text sources and their compiled forms.
    for (int i = 0; i < 200; ++i) {
        w.file(game / "game" / "script" / ("chapter_" + std::to_string(i) + ".rpy"), 2 * 1024 + w.rng.below(60 * 1024),
               1.0, 0.0);
        w.file(game / "game" / "script" / ("chapter_" + std::to_string(i) + ".rpyc"), 2 * 1024 + w.rng.below(40 * 1024),
               0.2, 0.6);
    }
    // Loose images and audio: already compressed formats.
    for (int i = 0; i < 300; ++i)
        w.file(game / "game" / "images" / ("cg_" + std::to_string(i) + ".png"), 20 * 1024 + w.rng.below(480 * 1024),
               0.0, 0.0);
    // The fifth is tested before each track, so the last one may overshoot it by up to 5 MiB, and
    // a small total may get no audio at all.
    for (int i = 0; i < 20 && w.summary.bytes < total / 5; ++i)
        w.file(game / "game" / "audio" / ("track_" + std::to_string(i) + ".ogg"), 1024 * 1024 + w.rng.below(4 << 20),
               0.0, 0.0);
    w.file(game / "game" / "options.txt", 1024, 1.0, 0.0);

    // The rest goes into a few large archives with mixed content.
    std::uint64_t remaining = total > w.summary.bytes ? total - w.summary.bytes : 0;
    // The four arrays run in parallel: one index names an archive, its shares and its weight. The
    // weights add up to 1, and cutting each size to whole bytes loses less than a byte per
    // archive.
    const char* archives[] = {"images.rpa", "audio.rpa", "scripts.rpa", "video.rpa"};
    const double text_shares[] = {0.05, 0.0, 0.6, 0.0};
    const double structured_shares[] = {0.25, 0.1, 0.35, 0.05};
    const double weights[] = {0.45, 0.25, 0.1, 0.2};
    for (int i = 0; i < 4; ++i)
        w.file(game / "game" / archives[i], static_cast<std::uint64_t>(static_cast<double>(remaining) * weights[i]),
               text_shares[i], structured_shares[i]);
    return w.summary;
}

SyntheticBuildSummary generate_mixed_tree(const fs::path& root, std::uint64_t files,
                                          const SyntheticBuildOptions& options) {
    Writer w{Rng(options.seed), {}};
    const fs::path game = root / "SyntheticNovel-1.0-pc" / "game";
    // Each class is capped by what the earlier ones leave, so the unsigned subtractions cannot
    // wrap. 1000 files make 4 archives, 5 large, 145 medium and 846 small; 3 files make archives
    // only.
    const std::uint64_t archives = files >= 4 ? 4 : files;
    const std::uint64_t large = std::min(files - archives, std::max<std::uint64_t>(1, files / 200));
    const std::uint64_t medium = std::min(files - archives - large, files * 145 / 1000);
    const std::uint64_t small = files - archives - large - medium;
    // Index 250 of "script" becomes script/d2/f250.rpy. The three loops below use different folder
    // names, so equal indices never meet in one path.
    auto place = [&](const char* kind, std::uint64_t i, const char* extension) {
        return game / kind / ("d" + std::to_string(i / 100)) / ("f" + std::to_string(i) + extension);
    };

    for (std::uint64_t i = 0; i < small; ++i) {
        const std::uint64_t size = w.rng.log_uniform(200, 16 * 1024);
        // Four in ten are sources, three compiled scripts and three images.
        switch (w.rng.below(10)) {
            case 0:
            case 1:
            case 2:
            case 3: w.file(place("script", i, ".rpy"), size, 1.0, 0.0); break;
            case 4:
            case 5:
            case 6: w.file(place("script", i, ".rpyc"), size, 0.2, 0.6); break;
            default: w.file(place("gui", i, ".png"), size, 0.0, 0.0); break;
        }
    }
    for (std::uint64_t i = 0; i < medium; ++i) {
        const std::uint64_t size = w.rng.log_uniform(16 * 1024, 512 * 1024);
        switch (w.rng.below(4)) {
            case 0: w.file(place("data", i, ".rpyc"), size, 0.2, 0.6); break;
            case 1: w.file(place("audio", i, ".ogg"), size, 0.0, 0.0); break;
            default: w.file(place("images", i, ".png"), size, 0.0, 0.0); break;
        }
    }
    for (std::uint64_t i = 0; i < large; ++i) {
        const std::uint64_t size = w.rng.log_uniform(1 << 20, 8 << 20);
        if (w.rng.below(5) < 3) {
            w.file(place("movies", i, ".webm"), size, 0.0, 0.0);
        } else {
            w.file(place("packs", i, ".rpa"), size, 0.1, 0.4);
        }
    }
    const std::uint64_t remaining = options.total_bytes > w.summary.bytes ? options.total_bytes - w.summary.bytes : 0;
    // With no files there are no archives, and the division is never reached. Otherwise the shares
    // are equal and the remainder of the division is dropped.
    for (std::uint64_t i = 0; i < archives; ++i)
        w.file(game / ("archive" + std::to_string(i) + ".rpa"), remaining / archives, 0.1, 0.3);
    return w.summary;
}

// Takes only the seed from options; the volume is files times size. File 2500 lands in
// d2/f2500.txt.
SyntheticBuildSummary generate_tiny_tree(const fs::path& root, std::uint64_t files, std::uint64_t size,
                                         const SyntheticBuildOptions& options) {
    Writer w{Rng(options.seed), {}};
    const fs::path game = root / "SyntheticNovel-1.0-pc";
    for (std::uint64_t i = 0; i < files; ++i)
        w.file(game / ("d" + std::to_string(i / 1000)) / ("f" + std::to_string(i) + ".txt"), size, 1.0, 0.0);
    return w.summary;
}

// Also ignores total_bytes. File 250 lands in d2/e250/f.txt, so every file costs a folder of its
// own.
SyntheticBuildSummary generate_spread_tree(const fs::path& root, std::uint64_t files, std::uint64_t size,
                                           const SyntheticBuildOptions& options) {
    Writer w{Rng(options.seed), {}};
    const fs::path game = root / "SyntheticNovel-1.0-pc";
    for (std::uint64_t i = 0; i < files; ++i)
        w.file(game / ("d" + std::to_string(i / 100)) / ("e" + std::to_string(i)) / "f.txt", size, 1.0, 0.0);
    return w.summary;
}

void add_launcher_and_engine(const fs::path& root) {
    const fs::path game = root / "SyntheticNovel-1.0-pc";
    fs::create_directories(game / "renpy");
    fs::create_directories(game / "lib");
    fs::create_directories(game / "game");
    auto write = [](const fs::path& path, std::string_view text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) throw std::runtime_error("cannot write " + path.string());
    };
    const fs::path launcher = game / "SyntheticNovel.sh";
    // Written even if a launcher exists, because generate_synthetic_build() fills this path with
    // random words that would not run as a script.
    write(launcher, "#!/bin/sh\nexit 0\n");
    // A newly created stream file is not executable, so the mode is set to 0750 here.
    fs::permissions(launcher, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    if (!fs::exists(game / "game" / "script.rpyc")) write(game / "game" / "script.rpyc", "compiled script");
}

}  // namespace quorvel::bench
