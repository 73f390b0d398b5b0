/*
 * Checks that assembling a release gives the same files and the same error whatever the number of
 * workers, and that modes, deep folders and repeated paths come out right. Release builds a
 * manifest together with the in-memory chunks it refers to, a test changes one of the two, and
 * assemble_release writes the files into a temporary folder. The results are then compared as
 * text, through describe for the outcome and listing for the tree.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "quorvel/base/io.hpp"
#include "quorvel/base/sha256.hpp"
#include "quorvel/format/chunk.hpp"
#include "quorvel/runtime/assemble.hpp"
#include "temp_dir.hpp"

using namespace quorvel;
using namespace quorvel::runtime;
namespace fs = std::filesystem;

namespace {

std::string hex_of(std::string_view text) { return format::digest_to_hex(base::sha256(base::as_bytes(text))); }

// Chunks from memory, each after a delay that makes later chunks finish
// before earlier ones; the positions in `failing` fail with MissingChunk.
class MemoryChunks final : public ChunkProvider {
public:
    std::vector<std::string> plain;
    // Positions in the chunk list, not file numbers: position 9 is the second chunk of file 4.
    std::set<std::size_t> failing;

    // The slot must be at least as long as the chunk's text, because the copy below does not check
    // its length.
    AssemblyResult<base::DecodedChunk> open(std::size_t position, const format::ManifestChunkEntry& entry,
                                            std::span<std::uint8_t> slot, base::Buffer&) const override {
        // Position 0 waits 2,100 microseconds and position 6 only 300; position 7 starts again at
        // 2,100.
        std::this_thread::sleep_for(std::chrono::microseconds((7 - position % 7) * 300));
        if (failing.contains(position))
            return std::unexpected(AssemblyError(assembly_error::MissingChunk{entry.stored_hash_hex}));
        std::copy(plain[position].begin(), plain[position].end(), slot.begin());
        // The digest is taken from the text itself, so a wrong hash in the manifest shows up as a
        // mismatch and not here.
        return base::DecodedChunk{plain[position].size(), base::sha256(base::as_bytes(plain[position]))};
    }
};

// Files f0 .. f(n-1), file i made of chunks 2i and 2i + 1.
struct Release {
    // Entry i of manifest.chunks describes chunks.plain[i]; the constructor appends to both in
    // step, and a test that changes one has to keep that in mind.
    format::ReleaseManifest manifest;
    MemoryChunks chunks;

    explicit Release(std::size_t files) {
        for (std::size_t i = 0; i < files; ++i) {
            std::string a = "file " + std::to_string(i) + " first half;", b = "second half " + std::to_string(i);
            for (const auto& part : {a, b}) {
                format::ManifestChunkEntry c;
                c.chunk_index = static_cast<std::uint32_t>(chunks.plain.size());
                c.content_id = hex_of(part);
                // Not a real digest: it carries the position, so that an expected error such as
                // "missing stored-9" tells which chunk failed.
                c.stored_hash_hex = "stored-" + std::to_string(chunks.plain.size());
                c.uncompressed_size = static_cast<std::uint32_t>(part.size());
                manifest.chunks.push_back(c);
                chunks.plain.push_back(part);
            }
            // File 3 becomes d0/f3 with chunks 6 and 7. Files 0, 4 and 8 are the executable ones
            // among twelve.
            manifest.files.push_back({static_cast<std::uint32_t>(i),
                                      "d" + std::to_string(i % 3) + "/f" + std::to_string(i), "other", i % 4 == 0,
                                      (a + b).size(), 0, static_cast<std::uint32_t>(2 * i), 2, hex_of(a + b)});
        }
    }
};

// Sorted because directory iteration has no fixed order. The iterator throws when root does not
// exist, so the output folder has to be there even after a failed assembly.
std::vector<std::string> listing(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out.push_back(fs::relative(e.path(), root).string() + "=" + *base::read_text_file(e.path()));
    std::sort(out.begin(), out.end());
    return out;
}

// Errors without a branch of their own become "other", which no case expects, so an unforeseen
// kind fails the comparison.
std::string describe(const AssemblyResult<void>& result) {
    if (result) return "ok";
    if (auto* m = std::get_if<assembly_error::MissingChunk>(&result.error())) return "missing " + m->stored_hash_hex;
    if (auto* f = std::get_if<assembly_error::Format>(&result.error())) return f->error.message();
    if (auto* f = std::get_if<assembly_error::FileMismatch>(&result.error())) return "mismatch " + f->path;
    return "other";
}

}  // namespace

TEST(Assemble, AnyWorkerCountGivesTheSequentialFilesAndFirstError) {
    struct Case {
        const char* name;
        void (*change)(Release&);
        std::string error;
    } cases[] = {
        {"intact", [](Release&) {}, "ok"},
        {"two failing chunks: the earlier one is reported",
         [](Release& r) {
             // Chunk 13 waits 300 microseconds and chunk 9 waits 1,500, so with several workers
             // the later failure tends to come first, and reporting the first to arrive would give
             // the wrong one.
             r.chunks.failing = {13, 9};
         },
         "missing stored-9"},
        {"position past the list",
         [](Release& r) {
             // Twelve files have 24 chunks, 0 to 23. File 6 then starts at 23 and needs two, so 24
             // is the missing one.
             r.manifest.files[6].first_chunk_index = static_cast<std::uint32_t>(r.manifest.chunks.size() - 1);
         },
         "Malformed chunk table: missing chunk 24"},
        {"a whole file that does not hash", [](Release& r) { r.manifest.files[3].content_hash_hex = hex_of("x"); },
         "mismatch d0/f3"},
        {"unsafe path", [](Release& r) { r.manifest.files[5].path = "../f5"; },
         "Unsafe or invalid normalized path '../f5': empty, '.', or '..' path traversal segment detected"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> first_listing;
        for (std::size_t workers : {1, 2, 8}) {
            // Built anew for each run, since the change alters it, and assembled into a new folder
            // so that no earlier run's files are listed.
            Release release(12);
            c.change(release);
            quorvel::testing::TempDir dir;
            auto result = assemble_release(release.manifest, dir.path() / "out", release.chunks, {.workers = workers});
            EXPECT_EQ(describe(result), c.error) << c.name << ", " << workers << " workers";
            auto files = listing(dir.path() / "out");
            // The single worker's tree is the reference, for failing cases too: what is left on
            // disk after an error must not depend on the worker count.
            if (workers == 1) {
                first_listing = files;
            } else {
                EXPECT_EQ(files, first_listing) << c.name << ", " << workers << " workers";
            }
        }
    }
}

TEST(Assemble, ExecutableFilesGetTheExecuteBitsAndOthersDoNot) {
    Release release(3);
    quorvel::testing::TempDir dir;
    ASSERT_EQ(describe(assemble_release(release.manifest, dir.path(), release.chunks)), "ok");
    for (const auto& file : release.manifest.files) {
        struct stat st {};
        ASSERT_EQ(::stat((dir.path() / file.path).c_str(), &st), 0);
        // The mask 0111 takes the execute bits of owner, group and others; all three must be set
        // or none. Of these three files only file 0 is executable.
        EXPECT_EQ(st.st_mode & 0111, file.executable ? 0111u : 0u) << file.path;
    }
}

TEST(Assemble, FoldersNestedBeyondAThousandLevelsAreMade) {
    // Play sessions and updates make a release's folders as extraction does:
    // one level at a time, so 1,020 nested folders within a path of the
    // 2,048 bytes a manifest allows are made like any others.
    Release release(2);
    // 1,020 times two bytes plus the final "f" make 2,041 bytes, just within the limit.
    std::string deep;
    for (int i = 0; i < 1020; ++i) deep += "d/";
    release.manifest.files[1].path = deep + "f";
    quorvel::testing::TempDir dir;
    ASSERT_EQ(describe(assemble_release(release.manifest, dir.path(), release.chunks)), "ok");
    EXPECT_EQ(*base::read_text_file(dir.path() / deep / "f"), release.chunks.plain[2] + release.chunks.plain[3]);
}

TEST(Assemble, APathListedTwiceHoldsTheLaterFile) {
    // As the loop leaves it: the later entry's file replaces the earlier one.
    for (std::size_t workers : {1, 8}) {
        Release release(12);
        // File 7 would have been d1/f7. It now shares d2/f2 with file 2, and its chunks 14 and 15
        // are the ones that must remain.
        release.manifest.files[7].path = release.manifest.files[2].path;
        quorvel::testing::TempDir dir;
        ASSERT_EQ(describe(assemble_release(release.manifest, dir.path(), release.chunks, {.workers = workers})), "ok")
            << workers << " workers";
        EXPECT_EQ(*base::read_text_file(dir.path() / "d2/f2"), release.chunks.plain[14] + release.chunks.plain[15]);
        EXPECT_FALSE(fs::exists(dir.path() / "d1/f7"));
    }
}
