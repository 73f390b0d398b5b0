#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "cut_short.hpp"
#include "deadline.hpp"
#include "few_descriptors.hpp"
#include "quorvel/base/seen_paths.hpp"
#include "quorvel/base/tree_folders.hpp"
#include "quorvel/base/tree_writer.hpp"
#include "small_tmpfs.hpp"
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
    bool slow = true;                              // later chunks often finish first
    std::function<void(std::size_t)> on_path;      // called as file i's path is asked for
    std::function<void(std::uint64_t)> on_decode;  // called as chunk p is decoded
    std::shared_ptr<std::atomic<std::size_t>> decoded = std::make_shared<std::atomic<std::size_t>>(0);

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
    std::expected<std::string_view, Error> path(std::size_t i) const {
        if (on_path) on_path(i);
        return std::string_view(files[i].path);
    }
    std::expected<DecodedChunk, Error> decode(std::uint64_t p, std::span<std::uint8_t> slot, Buffer&) const {
        ++*decoded;
        if (on_decode) on_decode(p);
        if (slow) std::this_thread::sleep_for(std::chrono::microseconds((5 - p % 5) * 100));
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
        out[e.path().lexically_relative(root).string()] = e.is_regular_file() ? *read_text_file(e.path()) : "<dir>";
    return out;
}

std::string outcome(const std::expected<void, std::string>& r) { return r ? "ok" : r.error(); }

// The loop that the tree writer's contract names, written plainly: for each
// file, its folders made, the file created (emptying what is there), its
// chunks written in order, then its whole content checked.
std::string write_in_a_loop(const MemoryTree& tree, const fs::path& root) {
    for (std::size_t i = 0; i < tree.file_count(); ++i) {
        const fs::path out = root / tree.files[i].path;
        if (auto made = make_folders(out.parent_path()); !made) return tree.io(made.error());
        auto file = File::create(out);
        if (!file) return tree.io(file.error());
        std::string written;
        for (std::uint32_t k = 0; k < tree.files[i].chunks; ++k) {
            const std::uint64_t p = tree.files[i].first + k;
            if (p >= tree.chunk_count()) return tree.missing_chunk(p);
            if (tree.failing.contains(p)) return "chunk " + std::to_string(p);
            if (auto w = file->write_all(as_bytes(tree.chunks[p])); !w) return tree.io(w.error());
            written += tree.chunks[p];
        }
        *file = File();
        if (auto failed = tree.check(i, written.size(), sha256(as_bytes(written)))) {
            if (tree.remove) fs::remove(out);
            return *failed;
        }
    }
    return "ok";
}

// What a run left below root, in file order: runs of files whole, missing or
// cut short ("#0-#512 whole, #513 cut at 0, #514-#2002 missing"), then the
// folders there.
std::string describe(const MemoryTree& tree, const fs::path& root) {
    std::vector<std::string> states;
    for (const auto& f : tree.files) {
        auto text = read_text_file(root / f.path);
        if (!text) {
            states.push_back(fs::exists(root / f.path) ? "unreadable" : "missing");
        } else if (*text == f.content) {
            states.push_back("whole");
        } else {
            states.push_back((f.content.starts_with(*text) ? "cut at " : "other of ") + std::to_string(text->size()));
        }
    }
    std::string out;
    for (std::size_t at = 0; at < states.size();) {
        std::size_t end = at + 1;
        while (end < states.size() && states[end] == states[at]) ++end;
        out += (out.empty() ? "#" : ", #") + std::to_string(at) + (end - at > 1 ? "-#" + std::to_string(end - 1) : "") +
               " " + states[at];
        at = end;
    }
    std::set<std::string> folders;
    if (fs::exists(root))
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_directory()) folders.insert(e.path().lexically_relative(root).string());
    out += "; folders";
    for (const auto& folder : folders) out += " " + folder;
    return out;
}

// Text of `size` bytes of `c`, marked every 997 bytes, so that a piece out of
// place shows.
std::string pattern(char c, std::size_t size) {
    std::string out(size, c);
    for (std::size_t i = 0; i < size; i += 997) out[i] = static_cast<char>('a' + i % 26);
    return out;
}

// 1,500 folders of one small file each, and three large files among them,
// the last two large enough to be begun before their turn.
std::vector<std::pair<std::string, std::string>> folder_a_file() {
    std::vector<std::pair<std::string, std::string>> contents;
    for (int i = 0; i < 1500; ++i) {
        contents.push_back(
            {"f" + std::to_string(i / 20) + "/g" + std::to_string(i) + "/x", "file " + std::to_string(i)});
        if (i == 500) contents.push_back({"big/L1", pattern('1', 3 << 20)});
        if (i == 600) contents.push_back({"big/L2", pattern('2', (17 << 20) + 3)});
        if (i == 700) contents.push_back({"big/L3", pattern('3', (18 << 20) + 5)});
    }
    return contents;
}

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

TEST(SeenPaths, EveryPathAddedIsSeenAgainAsTheTableGrows) {
    SeenPaths seen;
    for (int i = 0; i < 5000; ++i) EXPECT_FALSE(seen.add_file("d" + std::to_string(i % 7) + "/f" + std::to_string(i)));
    seen.add_folder("d3");
    for (int i = 0; i < 5000; ++i) {
        const std::string path = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
        EXPECT_TRUE(seen.has_file(path)) << path;
        EXPECT_TRUE(seen.add_file(path)) << path;
    }
    EXPECT_FALSE(seen.has_file("d3"));
    EXPECT_TRUE(seen.add_file("d3"));  // a file where a folder was put
    EXPECT_FALSE(seen.has_file("d0/f5000"));
    EXPECT_FALSE(seen.add_file("d0/f5000"));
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

// Large files (more than a job's bytes) are decoded, written and hashed side
// by side, small files between them go on meanwhile; the first failure in
// file order still decides, whichever is found first, and what is left is
// what the loop leaves.
TEST(TreeWriter, LargeFilesSideBySideKeepTheLoopsOrderAndFirstError) {
    const std::vector<std::pair<std::string, std::string>> contents = {{"a.txt", "alpha"},
                                                                       {"big/L1", pattern('1', 2600000)},
                                                                       {"s/1", "one"},
                                                                       {"s/2", std::string(70000, '2')},
                                                                       {"s/3", ""},
                                                                       {"big/L2", pattern('2', 1300000)},
                                                                       {"big/L3", pattern('3', 3000000)},
                                                                       {"s/6", "six"},
                                                                       {"big/L4", pattern('4', 2000000)},
                                                                       {"z", "last"}};
    const std::size_t chunk = 64 * 1024;
    auto first_of = [&](const MemoryTree& t, std::size_t file) { return t.files[file].first; };
    struct Case {
        const char* name;
        std::function<void(MemoryTree&)> change;
        std::function<std::string(const MemoryTree&)> error;
    } cases[] = {
        {"intact", [](MemoryTree&) {}, [](const MemoryTree&) { return std::string("ok"); }},
        {"a chunk of L2 fails, and one of a later small file",
         [&](MemoryTree& t) {
             t.failing = {first_of(t, 5) + 5, first_of(t, 7)};
         },
         [&](const MemoryTree& t) { return "chunk " + std::to_string(first_of(t, 5) + 5); }},
        {"L1 does not check, a chunk of L3 fails",
         [&](MemoryTree& t) {
             t.files[1].content = "bad:";
             t.failing = {first_of(t, 6) + 2};
         },
         [](const MemoryTree&) { return std::string("mismatch big/L1"); }},
        {"a small file after L1 fails, L1 does not check",
         [&](MemoryTree& t) {
             t.files[1].content = "bad:";
             t.failing = {first_of(t, 3)};
         },
         [](const MemoryTree&) { return std::string("mismatch big/L1"); }},
        {"L4 does not check, and is kept",
         [&](MemoryTree& t) {
             t.files[8].content = "bad:";
             t.remove = false;
         },
         [](const MemoryTree&) { return std::string("mismatch big/L4"); }},
        {"L3's chunks run past the list", [&](MemoryTree& t) { t.files[6].first = t.chunks.size() - 3; },
         [&](const MemoryTree& t) { return "missing " + std::to_string(t.chunks.size()); }},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> first;
        for (std::size_t workers : {1, 3, 8}) {
            MemoryTree tree(contents, chunk);
            c.change(tree);
            quorvel::testing::TempDir dir;
            auto result = write_tree(tree, dir.path() / "out", workers);
            EXPECT_EQ(outcome(result), c.error(tree)) << c.name << ", " << workers << " workers";
            auto files = listing(dir.path() / "out");
            if (workers == 1) {
                first = files;
            } else {
                EXPECT_EQ(files, first) << c.name << ", " << workers << " workers";
            }
        }
    }
    // What the loop leaves at a failure in L2: L1 and the small files before
    // L2 whole, L2 up to the failing chunk, nothing after it.
    MemoryTree tree(contents, chunk);
    tree.failing = {first_of(tree, 5) + 5};
    quorvel::testing::TempDir dir;
    (void)write_tree(tree, dir.path(), 8);
    auto files = listing(dir.path());
    EXPECT_EQ(files["big/L1"], contents[1].second);
    EXPECT_EQ(files["s/2"], contents[3].second);
    EXPECT_EQ(files["big/L2"], contents[5].second.substr(0, 5 * chunk));
    EXPECT_FALSE(files.contains("big/L3"));
    EXPECT_FALSE(files.contains("z"));

    // Files that are there already are replaced only once the large files
    // before them are complete.
    quorvel::testing::TempDir again;
    fs::create_directories(again.path() / "s");
    ASSERT_TRUE(write_file(again.path() / "s" / "1", as_bytes("an older one")));
    ASSERT_TRUE(write_file(again.path() / "s" / "6", as_bytes("an older six")));
    ASSERT_TRUE(write_file(again.path() / "z", as_bytes("an older last")));
    MemoryTree replaced(contents, chunk);
    EXPECT_EQ(outcome(write_tree(replaced, again.path(), 8)), "ok");
    auto replaced_files = listing(again.path());
    for (const auto& [path, content] : contents) EXPECT_EQ(replaced_files[path], content) << path;
    // And when one of them fails, the old file stays as it was.
    quorvel::testing::TempDir kept;
    fs::create_directories(kept.path() / "s");
    ASSERT_TRUE(write_file(kept.path() / "s" / "6", as_bytes("an older six")));
    MemoryTree failing(contents, chunk);
    failing.failing = {first_of(failing, 6) + 30};
    EXPECT_EQ(outcome(write_tree(failing, kept.path(), 8)), "chunk " + std::to_string(first_of(failing, 6) + 30));
    EXPECT_EQ(listing(kept.path())["s/6"], "an older six");
}

// Four large files in a row: the walk meets the fourth while the three
// streams are taken, and goes on once one of them ends, however close
// together they end. In a child process, so that a run that never ends fails
// the test (after minutes; the runs take seconds).
TEST(TreeWriter, AWalkWaitingForAStreamGoesOnWhenItEnds) {
    std::vector<std::pair<std::string, std::string>> contents = {{"a", "alpha"}};
    for (char c : {'1', '2', '3', '4'}) contents.push_back({std::string("L") + c, pattern(c, (1 << 20) + 100000)});
    contents.push_back({"z", "zulu"});
    MemoryTree tree(contents, 64 * 1024);
    tree.slow = false;
    quorvel::testing::TempDir dir;
    auto ended = quorvel::testing::run_with_deadline(600, [&] {
        for (int run = 0; run < 100; ++run) {
            const fs::path root = dir.path() / std::to_string(run);
            if (outcome(write_tree(tree, root, 8)) != "ok" || listing(root).size() != contents.size()) return false;
            fs::remove_all(root);
        }
        return true;
    });
    EXPECT_EQ(ended, std::optional<bool>(true));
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

    auto result = [&] {
        quorvel::testing::FileSizeLimit limit(1000);
        EXPECT_TRUE(limit.active());
        return write_tree(tree, root, 4);
    }();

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

TEST(TreeWriter, AFileThatAppearsAtANewPathIsNeitherReplacedNorRemoved) {
    // Files in a folder the run made are created by the helpers, new. When
    // another program puts a file at such a path first, that file fails with
    // "File exists"; and when an earlier file fails, the undo takes away what
    // the run created after it but never the other program's file.
    quorvel::testing::TempDir dir;
    const auto root = dir.path() / "out";
    auto tree_with_foreign_file = [&](std::string before) {
        std::vector<std::pair<std::string, std::string>> contents = {
            {"z/a", "alpha"}, {"z/x", before}, {"z/b", "bravo"}};
        for (int i = 0; i < 300; ++i) contents.push_back({"z/c" + std::to_string(i), "later"});
        contents.push_back({"y/d", "delta"});
        MemoryTree tree(contents, 64);
        tree.on_path = [&](std::size_t i) {
            if (i == 3) {
                ASSERT_TRUE(write_file(root / "z" / "b", as_bytes("foreign")));
            }
        };
        return tree;
    };

    auto tree = tree_with_foreign_file("x-ray");
    EXPECT_EQ(outcome(write_tree(tree, root, 4)), "io File exists (os error 17)");
    EXPECT_EQ(listing(root), (std::map<std::string, std::string>{
                                 {"z", "<dir>"}, {"z/a", "alpha"}, {"z/x", "x-ray"}, {"z/b", "foreign"}}));

    fs::remove_all(root);
    tree = tree_with_foreign_file(std::string(2000, 'x'));
    auto result = [&] {
        quorvel::testing::FileSizeLimit limit(1000);
        EXPECT_TRUE(limit.active());
        return write_tree(tree, root, 4);
    }();
    EXPECT_EQ(outcome(result), "io File too large (os error 27)");
    EXPECT_EQ(listing(root),
              (std::map<std::string, std::string>{
                  {"z", "<dir>"}, {"z/a", "alpha"}, {"z/x", std::string(1000, 'x')}, {"z/b", "foreign"}}));
}

// Two entries may name one path: the later one's content is what stays, as in
// the loop, whether either is small or large and whether or not the helpers
// have created the earlier one yet. A file where a folder of this run is to
// be, or a folder where a file is to be, fails as it does in the loop.
TEST(TreeWriter, APathNamedAgainIsReplacedInItsTurnAsInTheLoop) {
    using Contents = std::vector<std::pair<std::string, std::string>>;
    const std::string large_a = pattern('A', 2100000), large_b = pattern('B', 1500000);
    Contents between;
    for (int i = 0; i < 300; ++i) between.push_back({"d/m" + std::to_string(i), "middle " + std::to_string(i)});
    auto with_between = [&](Contents first, Contents last) {
        first.insert(first.end(), between.begin(), between.end());
        first.insert(first.end(), last.begin(), last.end());
        return first;
    };
    struct Case {
        const char* name;
        Contents contents;
        std::string error;
    } cases[] = {
        {"small, then small in a folder of this run",
         {{"d/a", "the first and longer"}, {"d/b", "bravo"}, {"d/a", "second"}, {"e", "echo"}},
         "ok"},
        {"small, then small in the root", {{"a", "the first and longer"}, {"b", "bravo"}, {"a", "second"}}, "ok"},
        {"small, then small after many", with_between({{"d/a", "the first and longer"}}, {{"d/a", "second"}}), "ok"},
        {"small, then large", {{"d/a", "small"}, {"d/x", "x-ray"}, {"d/a", large_b}, {"d/z", "zulu"}}, "ok"},
        {"large, then small", with_between({{"d/a", large_a}}, {{"d/a", "small"}, {"d/z", "zulu"}}), "ok"},
        {"large, then large", {{"d/a", large_a}, {"d/s", "s"}, {"d/a", large_b}}, "ok"},
        {"a file where a folder is to be",
         {{"x/a", "file"}, {"x/c", "charlie"}, {"x/a/b", "below"}, {"z", "after"}},
         "io Not a directory (os error 20)"},
        {"a folder where a file is to be",
         {{"x/a/b", "below"}, {"x/c", "charlie"}, {"x/a", "file"}, {"z", "after"}},
         "io Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        MemoryTree tree(c.contents, 64 * 1024);
        tree.slow = false;
        quorvel::testing::TempDir dir;
        ASSERT_EQ(write_in_a_loop(tree, dir.path() / "loop"), c.error) << c.name;
        const auto loop = listing(dir.path() / "loop");
        for (std::size_t workers : {1, 8})
            for (int run = 0; run < 2; ++run) {
                const auto root = dir.path() / ("w" + std::to_string(workers) + "-" + std::to_string(run));
                EXPECT_EQ(outcome(write_tree(tree, root, workers)), c.error) << c.name << ", " << workers << " workers";
                EXPECT_EQ(listing(root), loop) << c.name << ", " << workers << " workers";
            }
    }
}

// A full disk: where the loop fails and what it leaves depend only on the
// files and the free space, while the writing runs ahead of it. The writer
// gives the loop's error at the loop's file and leaves the loop's files, at
// any worker count and in every run.
TEST(TreeWriter, AFullDiskLeavesWhatTheLoopLeaves) {
    // On a tmpfs every small file takes a page of 4 KiB: 3 large files of 3
    // MiB take 2,304 pages and 2,000 small files as many pages again.
    std::vector<std::pair<std::string, std::string>> contents;
    auto smalls = [&](int from, int count) {
        for (int i = from; i < from + count; ++i)
            contents.push_back(
                {"s" + std::to_string(i / 400) + "/f" + std::to_string(i), pattern('s', 100 + i % 1500)});
    };
    contents.push_back({"L0", pattern('0', 3 << 20)});  // in the root, which is never made anew
    smalls(0, 500);
    contents.push_back({"big/L1", pattern('1', 3 << 20)});
    smalls(500, 500);
    contents.push_back({"big/L2", pattern('2', 3 << 20)});
    smalls(1000, 1000);
    MemoryTree tree(contents, 64 * 1024);
    tree.slow = false;

    quorvel::testing::TempDir dir;
    const fs::path mount = dir.path() / "small";
    fs::create_directories(mount);
    // Full among the small files after L0, and inside L2.
    for (const std::uint64_t mib : {4, 10}) {
        const fs::path report = dir.path() / ("report-" + std::to_string(mib));
        auto ran = quorvel::testing::run_on_small_tmpfs(mount, mib << 20, [&] {
            std::ofstream out(report);
            auto record = [&](const std::string& result) {
                out << result << " | " << describe(tree, mount / "out") << "\n";
                fs::remove_all(mount / "out");
            };
            record(write_in_a_loop(tree, mount / "out"));
            for (std::size_t workers : {1, 8})
                for (int run = 0; run < 3; ++run) record(outcome(write_tree(tree, mount / "out", workers)));
            return static_cast<bool>(out);
        });
        if (ran == quorvel::testing::TmpfsRun::not_allowed) GTEST_SKIP() << "no tmpfs may be mounted here";
        ASSERT_EQ(ran, quorvel::testing::TmpfsRun::passed);
        std::ifstream in(report);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 7u);
        const std::string& loop = lines[0];
        EXPECT_TRUE(loop.starts_with("io No space left on device (os error 28) | #0-#")) << loop;
        for (std::size_t run = 1; run < lines.size(); ++run)
            EXPECT_EQ(lines[run], loop) << mib << " MiB, " << (run <= 3 ? 1 : 8) << " workers";
    }
}

// A stop ends the run where it stands: no file past the one being handed over
// when it came is asked for, let alone written, no chunk is decoded after it
// but those the workers had begun, and what was written stays.
TEST(TreeWriter, AStopEndsTheRunWhereItStands) {
    std::vector<std::pair<std::string, std::string>> contents;
    for (int i = 0; i < 3000; ++i) {
        const bool large = i == 900 || i == 1500;
        contents.push_back({"d" + std::to_string(i / 100) + "/f" + std::to_string(i),
                            large ? pattern('L', 3 << 20) : "file " + std::to_string(i)});
    }
    for (std::size_t workers : {1, 8}) {
        MemoryTree tree(contents, 64 * 1024);
        std::stop_source stop;
        std::size_t decoded_before = 0, last_asked = 0;
        tree.on_path = [&](std::size_t i) {
            last_asked = std::max(last_asked, i);
            if (i == 1200) {
                decoded_before = *tree.decoded;
                stop.request_stop();
            }
        };
        quorvel::testing::TempDir dir;
        EXPECT_EQ(outcome(write_tree(tree, dir.path(), workers, stop.get_token())),
                  "io Operation canceled (os error 125)");
        EXPECT_EQ(last_asked, 1200u) << workers << " workers";
        EXPECT_LE(*tree.decoded - decoded_before, workers) << workers << " workers";
        for (std::size_t i = 1201; i < contents.size(); ++i)
            EXPECT_FALSE(fs::exists(dir.path() / contents[i].first)) << contents[i].first;
    }
}

// A file of 16 MiB or more may be started before its turn, while the small
// files before it are still being written: when one of them fails, it is
// taken away again, and what is left and the error are the loop's. A path
// named before it, or below it, keeps it to its turn.
TEST(TreeWriter, ALargeFileStartedBeforeItsTurnLeavesWhatTheLoopLeaves) {
    using Contents = std::vector<std::pair<std::string, std::string>>;
    const std::size_t chunk = 1 << 20;
    const std::string large = pattern('L', (17 << 20) + 5);
    // Small files in more jobs than the results that may be out at once, so
    // that the walk meets the large file only when most of them are written.
    auto tree_of = [&](Contents before, Contents after, std::string folder = "d") {
        Contents contents = {{"d/first", "first"}};
        for (int i = 0; i < 1200; ++i) contents.push_back({"d/s" + std::to_string(i), pattern('s', 30000 + i)});
        contents.insert(contents.end(), before.begin(), before.end());
        contents.push_back({folder + "/L", large});
        contents.insert(contents.end(), after.begin(), after.end());
        return contents;
    };
    const Contents plain = tree_of({}, {{"d/z", "zulu"}, {"e/y", "yankee"}});
    const std::size_t last_small = 1200, big = 1201;
    struct Case {
        const char* name;
        Contents contents;
        std::function<void(MemoryTree&)> change;
        bool ahead;  // whether it is begun before the files before it
    } cases[] = {
        {"intact", plain, [](MemoryTree&) {}, true},
        {"a small file before it fails a chunk", plain, [&](MemoryTree& t) { t.failing = {t.files[last_small].first}; },
         true},
        {"a small file before it does not check", plain, [&](MemoryTree& t) { t.files[last_small].content = "bad:"; },
         true},
        {"a chunk of it fails, and a later file's", plain,
         [&](MemoryTree& t) {
             t.failing = {t.files[big].first + 9, t.files[big + 1].first};
         },
         true},
        {"it does not check", plain, [&](MemoryTree& t) { t.files[big].content = "bad:"; }, true},
        {"its chunks run past the list", plain, [&](MemoryTree& t) { t.chunks.resize(t.files[big].first + 3); }, false},
        {"a file before it names its path", tree_of({{"d/L", "the earlier and shorter"}}, {}), [](MemoryTree&) {},
         false},
        {"a file before it is below its path", tree_of({{"d/L/x", "below"}}, {{"d/z", "zulu"}}), [](MemoryTree&) {},
         false},
        {"its folder is made by the walk", tree_of({}, {}, "d/s7-n"),
         [](MemoryTree& t) { t.files[8].path = "d/s7-n/a"; }, true},
    };
    for (const auto& c : cases) {
        MemoryTree tree(c.contents, chunk);
        c.change(tree);
        quorvel::testing::TempDir dir;
        const std::string error = write_in_a_loop(tree, dir.path() / "loop");
        const auto loop = listing(dir.path() / "loop");
        for (std::size_t workers : {1, 8}) {
            const auto root = dir.path() / ("w" + std::to_string(workers));
            const std::size_t large_file =
                std::ranges::find(c.contents, large, &std::pair<std::string, std::string>::second) - c.contents.begin();
            std::atomic<std::size_t> asked{0};
            bool early = false;
            tree.on_path = [&](std::size_t i) {
                if (i == large_file && asked + 1 < large_file) early = true;
                asked = std::max<std::size_t>(asked, i);
            };
            EXPECT_EQ(outcome(write_tree(tree, root, workers)), error) << c.name << ", " << workers << " workers";
            EXPECT_EQ(listing(root), loop) << c.name << ", " << workers << " workers";
            // The case runs the order it names: the large file begun first.
            if (workers == 8 && c.ahead) {
                EXPECT_TRUE(early) << c.name;
            }
        }
    }
}

// Two large files may be started before their turn at once: a failure before
// both, in the first, between them or in the second leaves what the loop
// leaves, whichever of them has been created by then.
TEST(TreeWriter, TwoLargeFilesStartedBeforeTheirTurnLeaveWhatTheLoopLeaves) {
    const std::size_t chunk = 1 << 20;
    std::vector<std::pair<std::string, std::string>> contents = {{"d/first", "first"}};
    for (int i = 0; i < 1200; ++i) contents.push_back({"d/s" + std::to_string(i), pattern('s', 30000 + i)});
    const std::size_t last_small = contents.size() - 1;
    contents.push_back({"d/L1", pattern('L', (17 << 20) + 5)});
    contents.push_back({"d/m", "between"});
    contents.push_back({"d/L2", pattern('M', (18 << 20) + 7)});
    contents.push_back({"e/z", "zulu"});
    const std::size_t first_large = last_small + 1, second_large = last_small + 3;
    const std::pair<const char*, std::function<void(MemoryTree&)>> cases[] = {
        {"intact", [](MemoryTree&) {}},
        {"a small file before both fails a chunk", [&](MemoryTree& t) { t.failing = {t.files[last_small].first}; }},
        {"the first fails a chunk", [&](MemoryTree& t) { t.failing = {t.files[first_large].first + 5}; }},
        {"the first does not check", [&](MemoryTree& t) { t.files[first_large].content = "bad:"; }},
        {"the file between them does not check", [&](MemoryTree& t) { t.files[first_large + 1].content = "bad:"; }},
        {"the second fails a chunk", [&](MemoryTree& t) { t.failing = {t.files[second_large].first + 2}; }},
    };
    for (const auto& [name, change] : cases) {
        MemoryTree tree(contents, chunk);
        change(tree);
        quorvel::testing::TempDir dir;
        const std::string error = write_in_a_loop(tree, dir.path() / "loop");
        const auto loop = listing(dir.path() / "loop");
        for (std::size_t workers : {1, 8}) {
            const auto root = dir.path() / ("w" + std::to_string(workers));
            // The large files whose first chunk is decoded before the last
            // small file's: those begun before their turn.
            std::mutex mutex;
            bool small_done = false;
            std::set<std::uint64_t> early;
            tree.on_decode = [&](std::uint64_t p) {
                std::lock_guard lock(mutex);
                if (p == tree.files[last_small].first) small_done = true;
                if (!small_done && (p == tree.files[first_large].first || p == tree.files[second_large].first))
                    early.insert(p);
            };
            EXPECT_EQ(outcome(write_tree(tree, root, workers)), error) << name << ", " << workers << " workers";
            EXPECT_EQ(listing(root), loop) << name << ", " << workers << " workers";
            if (workers == 8 && std::string_view(name) == "intact") {
                EXPECT_EQ(early.size(), 2u);
            }
        }
    }
}

// Thousands of folders of one small file each, with large files among them
// (two of them begun before their turn), written anew or over the same paths
// written before: under a limit of 64 descriptors, and then with all but ten
// of those taken by someone else, the run gives the loop's error and leaves
// the loop's files, at 1 and 8 workers.
TEST(TreeWriter, FewDescriptorsLeaveWhatTheLoopLeaves) {
    const auto contents = folder_a_file();
    std::vector<std::pair<std::string, std::string>> older = contents;
    for (auto& [path, content] : older) content = "an older " + path;
    const MemoryTree before(older, 1 << 20);
    struct Case {
        const char* name;
        bool over;  // written over the older tree
        std::size_t failing;
    } cases[] = {
        {"new", false, SIZE_MAX},
        {"new, a late file failing", false, 1400},
        {"over the paths written before, a late file failing", true, 1400},
    };
    quorvel::testing::TempDir dir;
    for (const auto& c : cases) {
        MemoryTree tree(contents, 1 << 20);
        tree.slow = false;
        if (c.failing != SIZE_MAX) tree.failing = {tree.files[c.failing].first};
        const fs::path report = dir.path() / "report";
        auto ran = quorvel::testing::run_with_descriptor_limit(64, [&] {
            std::vector<std::string> lines;
            if (quorvel::testing::open_descriptor_count() > 16) lines.push_back("too many descriptors open");
            const fs::path root = dir.path() / "out";
            auto prepare = [&] {
                fs::remove_all(root);
                if (c.over) (void)write_in_a_loop(before, root);
            };
            auto record = [&](const std::string& result) {
                lines.push_back(result + " | " + describe(tree, root));
                prepare();
            };
            auto runs = [&] {
                for (std::size_t workers : {1, 8}) record(outcome(write_tree(tree, root, workers)));
            };
            prepare();
            record(write_in_a_loop(tree, root));
            runs();
            // All but ten descriptors taken, as by another thread. This comes
            // last: the sanitizers' check of a type not met before needs
            // descriptors of its own (a pipe), and fails without them.
            if (!quorvel::testing::keep_only_descriptors(10)) lines.push_back("cannot take descriptors");
            runs();
            fs::remove_all(root);
            std::ofstream out(report);
            for (const auto& line : lines) out << line << "\n";
            return static_cast<bool>(out);
        });
        ASSERT_EQ(ran, std::optional<bool>(true)) << c.name;
        std::ifstream in(report);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 5u) << c.name << ": " << (lines.empty() ? "" : lines[0]);
        const std::string& loop = lines[0];
        EXPECT_TRUE(loop.starts_with(c.failing == SIZE_MAX ? "ok | " : "chunk ")) << loop;
        for (std::size_t run = 1; run < lines.size(); ++run)
            EXPECT_EQ(lines[run], loop) << c.name << (run <= 2 ? "" : ", ten descriptors left") << ", "
                                        << (run % 2 == 1 ? 1 : 8) << " workers";
    }
}

// The descriptors a run holds stay within kTreeWriterDescriptors however many
// folders the tree spreads over, seen as its files are asked for and its
// chunks decoded.
TEST(TreeWriter, TheDescriptorsHeldAreBoundedWhateverTheTree) {
    quorvel::testing::TempDir dir;
    for (std::size_t workers : {1, 8}) {
        MemoryTree tree(folder_a_file(), 1 << 20);
        tree.slow = false;
        const std::size_t before = quorvel::testing::open_descriptor_count();
        std::atomic<std::size_t> most{0};
        auto look = [&] {
            const std::size_t now = quorvel::testing::open_descriptor_count();
            for (std::size_t seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
        };
        tree.on_path = [&](std::size_t) { look(); };
        tree.on_decode = [&](std::uint64_t) { look(); };
        ASSERT_EQ(outcome(write_tree(tree, dir.path() / std::to_string(workers), workers)), "ok");
        EXPECT_GT(most, before) << workers << " workers";
        EXPECT_LE(most - before, kTreeWriterDescriptors) << workers << " workers";
    }
}
