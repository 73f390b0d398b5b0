/*
 * Installs a small release, damages one part of it and compares the text that
 * verify_managed_release returns. The Installed fixture does the installing in its constructor;
 * the damage then goes straight to the managed files or to the cached manifest, which the check
 * reads back from disk. Some cases break more than one rule at once, so the message that comes
 * back also shows which check comes first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "install_fixture.hpp"
#include "quorvel/format/manifest_json.hpp"
#include "quorvel/runtime/install_container.hpp"
#include "quorvel/runtime/integrity.hpp"
#include "quorvel/runtime/layout.hpp"

using namespace quorvel;
using namespace quorvel::runtime;
namespace qt = quorvel::testing;
namespace fs = std::filesystem;

namespace {

struct Installed : qt::InstallWorld {
    Installed() {
        auto state =
            install_container(root, container("demo", "r1"), containers.signing_key().public_key(), containers.kek());
        // ASSERT macros cannot be used in a constructor, so a failed install throws and the test
        // body never runs against a half-made installation.
        if (!state) throw std::runtime_error(state.error().message());
    }
    fs::path managed() const { return managed_release_dir(root, "demo", "r1"); }
    std::string verify() const {
        auto checked = verify_managed_release(root, "demo", "r1");
        return checked ? "ok" : checked.error().message();
    }
    template <typename Edit>
    void edit_manifest(Edit edit) {
        auto path = cached_manifest_path(root, "demo", "r1");
        // The cached manifest has to exist and parse when this is called, since both results are
        // dereferenced directly.
        auto manifest = *format::release_manifest_from_json_bytes(*base::read_file(path));
        edit(manifest);
        ASSERT_TRUE(base::write_file(path, base::as_bytes(format::manifest_to_pretty_json(manifest))));
    }
};

void write(const fs::path& path, std::string_view text) { ASSERT_TRUE(base::write_file(path, base::as_bytes(text))); }

}  // namespace

TEST(Integrity, AnIntactReleasePassesWhateverElseTheFolderHolds) {
    Installed w;
    // The check goes from the manifest to the disk, so a file that the manifest does not list goes
    // unnoticed.
    write(w.managed() / "game" / "extra.save", "not listed");
    EXPECT_EQ(w.verify(), "ok");
    w.edit_manifest([](format::ReleaseManifest& m) { m.files.clear(); });
    fs::remove_all(w.managed());
    // An empty file list leaves nothing to look for, but the folder itself must still exist, so it
    // is made again after the removal.
    fs::create_directories(w.managed());
    EXPECT_EQ(w.verify(), "ok");
}

TEST(Integrity, MissingPiecesAreNamedAsTheCallerGaveThem) {
    Installed w;
    // Neither a manifest nor a folder exists for r9, and the manifest is the one reported.
    auto other = verify_managed_release(w.root, "demo", "r9");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), "Installation integrity check failed: missing cached manifest for demo/r9");

    fs::remove_all(w.managed());
    EXPECT_EQ(w.verify(),
              "Installation integrity check failed: missing managed directory '" + w.managed().string() + "'");
}

// The truncated picture has both a wrong size and a wrong hash; the message names the size, 100
// against 2500, so sizes are compared first.
TEST(Integrity, FilesAreCheckedInManifestOrderSizeBeforeContent) {
    struct Case {
        const char* name;
        void (*damage)(Installed&);
        // Compared as a prefix: the SHA-256 texts stop before the hashes themselves.
        std::string expected;
    };
    const Case cases[] = {
        {"folder in place of a file",
         [](Installed& w) {
             // The file has to go first, or the folder could not take its name.
             fs::remove(w.managed() / "empty.txt");
             fs::create_directories(w.managed() / "empty.txt");
         },
         "Installation integrity check failed: missing required file 'empty.txt' in managed installation"},
        {"missing file", [](Installed& w) { fs::remove(w.managed() / "Game.sh"); },
         "Installation integrity check failed: missing required file 'Game.sh' in managed installation"},
        {"truncated", [](Installed& w) { fs::resize_file(w.managed() / "game" / "images" / "bg.png", 100); },
         "Installation integrity check failed: size mismatch on 'game/images/bg.png': expected 2500, got 100"},
        {"changed, same size",
         [](Installed& w) {
             auto path = w.managed() / "game" / "script.rpyc";
             auto bytes = *base::read_file(path);
             // Flipping one bit of byte 10 keeps the length, so the size check passes and the hash
             // has to notice.
             bytes[10] ^= 0x20;
             ASSERT_TRUE(base::write_file(path, bytes));
         },
         "Installation integrity check failed: SHA-256 mismatch on 'game/script.rpyc': expected "},
        {"two damaged: the first listed wins",
         [](Installed& w) {
             // Damaged in reverse: python is cut before script.rpyc, yet script.rpyc is reported,
             // so manifest order decides.
             fs::resize_file(w.managed() / "lib" / "py3-linux-x86_64" / "python", 1);
             fs::resize_file(w.managed() / "game" / "script.rpyc", 1);
         },
         "Installation integrity check failed: size mismatch on 'game/script.rpyc': expected 3000, got 1"},
        {"upper-case hash in the manifest",
         [](Installed& w) {
             w.edit_manifest([](format::ReleaseManifest& m) {
                 // The file on disk stays intact; the mismatch comes from comparing hashes as
                 // text, where 'A' differs from 'a'.
                 auto& h = m.files[0].content_hash_hex;
                 std::transform(h.begin(), h.end(), h.begin(),
                                [](char c) { return static_cast<char>(std::toupper(c)); });
             });
         },
         "Installation integrity check failed: SHA-256 mismatch on 'Game.sh': expected "},
        {"unsafe path",
         [](Installed& w) { w.edit_manifest([](format::ReleaseManifest& m) { m.files[1].path = "../escape"; }); },
         "Container format/security error: Unsafe or invalid normalized path '../escape': empty, '.', or '..' path "
         "traversal segment detected"},
        {"manifest not JSON", [](Installed& w) { write(cached_manifest_path(w.root, "demo", "r1"), "[1,"); },
         "JSON state error: EOF while parsing a value at line 1 column 3"},
    };
    for (const auto& c : cases) {
        // A new installation for each case keeps one damage from leaking into the next.
        Installed w;
        c.damage(w);
        EXPECT_TRUE(w.verify().starts_with(c.expected)) << c.name << ": " << w.verify();
    }
}
