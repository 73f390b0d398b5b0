#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "quorvel/base/tree_folders.hpp"
#include "quorvel/base/tree_writer.hpp"
#include "temp_dir.hpp"

using namespace quorvel::base;
namespace fs = std::filesystem;

namespace {

// Files from memory, one chunk per `chunk` bytes; a chunk listed in `failing`
// fails to decode, and a file whose content is given as "bad:..." fails its
// whole-file check.
struct MemoryTree {
    using Error = std::string;

    struct Entry {
        std::string path;
        std::string content;
        std::uint64_t first = 0;
        std::uint32_t chunks = 0;
    };
    std::vector<Entry> files;
    std::vector<std::string> chunks;
    std::set<std::uint64_t> failing;
    bool remove = true;

    MemoryTree(std::vector<std::pair<std::string, std::string>> contents, std::size_t chunk) {
        for (auto& [path, content] : contents) {
            Entry e{path, content, chunks.size(), 0};
            for (std::size_t at = 0; at < content.size(); at += chunk, ++e.chunks)
                chunks.push_back(content.substr(at, chunk));
            files.push_back(std::move(e));
        }
    }

    std::size_t file_count() const { return files.size(); }
    TreeFile file(std::size_t i) const { return {files[i].first, files[i].chunks, false}; }
    std::uint64_t chunk_count() const { return chunks.size(); }
    std::size_t plain_size_hint(std::uint64_t p) const { return chunks[p].size(); }
    Error missing_chunk(std::uint64_t p) const { return "missing " + std::to_string(p); }
    std::expected<std::string_view, Error> path(std::size_t i) const { return std::string_view(files[i].path); }
    std::expected<DecodedChunk, Error> decode(std::uint64_t p, std::span<std::uint8_t> slot, Buffer&) const {
        // Later chunks often finish first.
        std::this_thread::sleep_for(std::chrono::microseconds((5 - p % 5) * 100));
        if (failing.contains(p)) return std::unexpected("chunk " + std::to_string(p));
        std::memcpy(slot.data(), chunks[p].data(), chunks[p].size());
        return DecodedChunk{chunks[p].size(), sha256(as_bytes(chunks[p]))};
    }
    std::optional<Error> check(std::size_t i, std::uint64_t bytes, const Digest& digest) const {
        if (bytes == files[i].content.size() && digest == sha256(as_bytes(files[i].content)) &&
            !files[i].content.starts_with("bad:"))
            return std::nullopt;
        return "mismatch " + files[i].path;
    }
    bool remove_mismatched() const { return remove; }
    Error io(IoError e) const { return "io " + e.message(); }
};

std::map<std::string, std::string> listing(const fs::path& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out[fs::relative(e.path(), root).string()] = e.is_regular_file() ? *read_text_file(e.path()) : "<dir>";
    return out;
}

std::string outcome(const std::expected<void, std::string>& r) { return r ? "ok" : r.error(); }

}  // namespace

TEST(TreeFolders, FoldersAreMadeOneLevelAtATimeWithoutADepthLimit) {
    quorvel::testing::TempDir dir;
    // 1,100 nested folders: more than a chain of missing folders made by full
    // paths allows, within the 2,048 bytes of a stored path.
    std::string deep;
    for (int i = 0; i < 1100; ++i) deep += "a/";
    auto folders = TreeFolders::open(dir.path() / "root");
    ASSERT_TRUE(folders);
    std::vector<std::string> made;
    folders->on_folder_made([&](std::string_view path) { made.emplace_back(path); });
    auto file = folders->create_file(deep + "f");
    ASSERT_TRUE(file) << file.error().message();
    ASSERT_TRUE(file->write_all(as_bytes("deep")));
    EXPECT_EQ(made.size(), 1100u);
    EXPECT_EQ(made.front(), "a");
    EXPECT_EQ(made.back(), deep.substr(0, deep.size() - 1));
    // The next level below, and a file beside it, make only what is missing.
    ASSERT_TRUE(folders->create_file(deep + "b/g"));
    ASSERT_TRUE(folders->create_file(deep + "h"));
    EXPECT_EQ(made.size(), 1101u);
    EXPECT_TRUE(make_folders(dir.path() / "made" / deep));

    // Something in the way is refused as the system refuses it.
    ASSERT_TRUE(folders->create_file("plain"));
    auto blocked = folders->create_file("plain/below");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message(), "Not a directory (os error 20)");
    EXPECT_EQ(make_folders(dir.path() / "root" / "plain" / "x").error().message(), "Not a directory (os error 20)");
    EXPECT_EQ(folders->create("plain", true).error(), EEXIST);
}

TEST(TreeWriter, AnyWorkerCountGivesTheLoopsFilesAndFirstError) {
    const std::vector<std::pair<std::string, std::string>> contents = {
        {"a.txt", "alpha"}, {"d/b.txt", "bravo bravo"},        {"d/e/c.txt", std::string(300, 'c')},
        {"empty", ""},      {"d/big", std::string(5000, 'g')}, {"z/last.txt", "last"}};
    struct Case {
        const char* name;
        void (*change)(MemoryTree&);
        std::string error;
    } cases[] = {
        {"intact", [](MemoryTree&) {}, "ok"},
        {"a chunk of a small file fails", [](MemoryTree& t) { t.failing = {t.files[2].first + 1}; },
         "chunk " + std::to_string(2 + 1)},
        {"a chunk of a large file fails, and a later one",
         [](MemoryTree& t) {
             t.failing = {t.files[4].first + 20, 60};
         },
         "chunk " + std::to_string(5 + 20)},
        {"a small file that does not check, removed",
         [](MemoryTree& t) { t.files[1].content = "bad:" + t.files[1].content; }, "mismatch d/b.txt"},
        {"a small file that does not check, kept",
         [](MemoryTree& t) {
             t.files[1].content = "bad:" + t.files[1].content;
             t.remove = false;
         },
         "mismatch d/b.txt"},
        {"a chunk past the list", [](MemoryTree& t) { t.files[5].first = t.chunks.size(); }, "missing 56"},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> first;
        for (std::size_t workers : {1, 3, 8}) {
            MemoryTree tree(contents, 100);
            c.change(tree);
            quorvel::testing::TempDir dir;
            auto result = write_tree(tree, dir.path() / "out", workers);
            EXPECT_EQ(outcome(result), c.error) << c.name << ", " << workers << " workers";
            auto files = listing(dir.path() / "out");
            if (workers == 1) {
                first = files;
            } else {
                EXPECT_EQ(files, first) << c.name << ", " << workers << " workers";
            }
        }
    }
    // What the loop leaves: the files before the failure whole, the failing
    // one as far as its good chunks, nothing after it.
    MemoryTree tree(contents, 100);
    tree.failing = {tree.files[4].first + 20};
    quorvel::testing::TempDir dir;
    (void)write_tree(tree, dir.path(), 4);
    auto files = listing(dir.path());
    EXPECT_EQ(files["d/e/c.txt"], std::string(300, 'c'));
    EXPECT_EQ(files["d/big"], std::string(2000, 'g'));
    EXPECT_FALSE(files.contains("z"));
}

TEST(TreeWriter, AFailedWriteOfASmallFileUndoesWhatWasCreatedAfterIt) {
    // A file size limit makes the write of the third file fail while later
    // files and folders are already being created; what is left is what the
    // loop leaves: the files before it, the failing file as far as it was
    // written, and nothing after it. A file that was there before stays.
    quorvel::testing::TempDir dir;
    const auto root = dir.path() / "out";
    fs::create_directories(root / "q");
    ASSERT_TRUE(write_file(root / "q" / "kept", as_bytes("old")));
    std::vector<std::pair<std::string, std::string>> contents = {
        {"a", "small"}, {"b", std::string(900, 'b')}, {"c", std::string(3000, 'c')}};
    for (int i = 0; i < 300; ++i)
        contents.push_back({"n" + std::to_string(i / 50) + "/f" + std::to_string(i), "later " + std::to_string(i)});
    MemoryTree tree(contents, 4096);

    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto result = write_tree(tree, root, 4);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(outcome(result), "io File too large (os error 27)");
    auto files = listing(root);
    const std::map<std::string, std::string> expected = {
        {"a", "small"}, {"b", std::string(900, 'b')}, {"c", std::string(1000, 'c')}, {"q", "<dir>"}, {"q/kept", "old"}};
    EXPECT_EQ(files, expected);
}

TEST(TreeWriter, FilesThatAreThereAreReplacedInTheirTurn) {
    quorvel::testing::TempDir dir;
    fs::create_directories(dir.path() / "d");
    ASSERT_TRUE(write_file(dir.path() / "d" / "b.txt", as_bytes("an older and longer content")));
    MemoryTree tree({{"a.txt", "alpha"}, {"d/b.txt", "bravo"}, {"e", ""}}, 64);
    EXPECT_EQ(outcome(write_tree(tree, dir.path(), 2)), "ok");
    EXPECT_EQ(listing(dir.path()), (std::map<std::string, std::string>{
                                       {"a.txt", "alpha"}, {"d", "<dir>"}, {"d/b.txt", "bravo"}, {"e", ""}}));
}
