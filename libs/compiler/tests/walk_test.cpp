/*
 * Checks walk_tree, which turns a tree on disk into one flat list of steps, and list_folder, which
 * reads a single folder. A step is either an entry or an error standing at the place where it
 * happened, so the tests look at which it is before reading its fields. Siblings come in no fixed
 * order that the tests could name, so they compare sorted lists or relative positions. One test
 * repeats a walk with pools of several sizes and two kinds of memory and demands the same steps in
 * the same places.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "build_tree.hpp"
#include "quorvel/base/run_memory.hpp"
#include "quorvel/base/worker_pool.hpp"
#include "quorvel/compiler/path_text.hpp"
#include "quorvel/compiler/walk.hpp"

namespace fs = std::filesystem;
using namespace quorvel::compiler;
using quorvel::compiler::testing::BuildTree;
using quorvel::compiler::testing::TooDeep;

namespace {

// A walk taken apart for checking: entries and errors are kept separately, so an error's place
// among the entries is lost here. The root itself is left out.
struct Seen {
    std::vector<std::string> order;          // relative paths, walk order
    std::map<std::string, EntryKind> kinds;  // by relative path
    std::vector<std::string> errors;         // messages
};

// Without a pool the folders are listed on the calling thread alone.
Seen walk_all(const fs::path& root, quorvel::base::WorkerPool* pool = nullptr) {
    Seen seen;
    for (const WalkStep& step : walk_tree(root, pool)) {
        if (!step) {
            seen.errors.push_back(step.error().message());
            continue;
        }
        // Depth 0 is the root, which is a step of its own but has no place in the lists of what
        // lies below it.
        if (step->depth == 0) continue;
        seen.order.push_back(step->relative);
        seen.kinds[step->relative] = step->kind;
    }
    return seen;
}

// An absent item gives order.size(), which is past every real index, so a missing parent folder
// fails the "comes before" checks.
std::size_t position(const std::vector<std::string>& order, const std::string& item) {
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), item) - order.begin());
}

}  // namespace

TEST(WalkTree, YieldsEveryEntryOnceAFolderBeforeItsContents) {
    BuildTree tree;
    tree.files({"Game.exe", "game/script.rpyc", "game/images/bg/room.png", "lib/py3-linux-x86_64/libpython3.9.so",
                "renpy/__init__.py"})
        .folder("game/empty");

    Seen seen = walk_all(tree.root());
    EXPECT_TRUE(seen.errors.empty());
    std::vector<std::string> expected = {"Game.exe",
                                         "game",
                                         "game/script.rpyc",
                                         "game/images",
                                         "game/images/bg",
                                         "game/images/bg/room.png",
                                         "game/empty",
                                         "lib",
                                         "lib/py3-linux-x86_64",
                                         "lib/py3-linux-x86_64/libpython3.9.so",
                                         "renpy",
                                         "renpy/__init__.py"};
    // Sorted copies compare which entries were seen, and how often; the original order is kept for
    // the depth-first checks below.
    std::vector<std::string> sorted_seen = seen.order;
    std::sort(sorted_seen.begin(), sorted_seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted_seen, expected);

    // Depth first: each entry comes after its folder, and a folder's whole
    // subtree comes before the next entry of its parent.
    for (const auto& path : seen.order) {
        // The parent is what precedes the last slash: "game/images/bg" gives "game/images". An
        // entry without a slash lies directly in the root and has no listed parent.
        auto slash = path.rfind('/');
        if (slash != std::string::npos) {
            EXPECT_LT(position(seen.order, path.substr(0, slash)), position(seen.order, path)) << path;
        }
    }
    auto game = position(seen.order, "game");
    // Moves on while the next entry still lies under "game/". Five follow the folder: script.rpyc,
    // images, images/bg, images/bg/room.png and empty. A subtree split by another entry would end
    // the count early.
    auto subtree_end = game;
    while (subtree_end + 1 < seen.order.size() && seen.order[subtree_end + 1].starts_with("game/")) ++subtree_end;
    EXPECT_EQ(subtree_end - game, 5u) << "the game subtree is contiguous";

    EXPECT_EQ(seen.kinds["game"], EntryKind::folder);
    EXPECT_EQ(seen.kinds["game/script.rpyc"], EntryKind::file);
}

// A link met during the walk is reported and not entered, which keeps the walk inside the tree;
// the root is the exception, since the caller named it.
TEST(WalkTree, ReportsLinksWithoutFollowingThemButEntersALinkedRoot) {
    BuildTree outside;
    outside.file("secret/data.bin", "x");
    BuildTree tree;
    tree.file("game/script.rpyc")
        .symlink("game/linked", outside.at("secret"))
        .symlink("alias.rpyc", "game/script.rpyc");

    Seen seen = walk_all(tree.root());
    EXPECT_EQ(seen.kinds["game/linked"], EntryKind::symlink);
    EXPECT_EQ(seen.kinds["alias.rpyc"], EntryKind::symlink);
    // The link's target does hold data.bin, so its absence shows that the link was not followed.
    EXPECT_EQ(seen.kinds.count("game/linked/data.bin"), 0u);

    BuildTree holder;
    holder.symlink("root-link", tree.root());
    Seen through_link = walk_all(holder.at("root-link"));
    EXPECT_EQ(through_link.kinds["game/script.rpyc"], EntryKind::file);
    auto steps = walk_tree(holder.at("root-link"));
    ASSERT_TRUE(steps.front());
    // A linked root counts as the folder it leads to, but its path stays as the caller wrote it
    // and is not resolved to the target.
    EXPECT_EQ(steps.front()->kind, EntryKind::folder);
    EXPECT_EQ(steps.front()->path, holder.at("root-link").native());
}

// Opening a pipe for reading can block until a writer appears, so callers must be able to tell
// such entries from regular files.
TEST(WalkTree, SpecialFilesAreNeitherFilesNorFolders) {
    BuildTree tree;
    tree.fifo("pipe").socket("sock");
    Seen seen = walk_all(tree.root());
    EXPECT_EQ(seen.kinds["pipe"], EntryKind::other);
    EXPECT_EQ(seen.kinds["sock"], EntryKind::other);
}

// A root that is a file is a valid walk of one step at depth 0, not an error.
TEST(WalkTree, ARootThatIsAFileIsTheOnlyEntry) {
    BuildTree tree;
    tree.file("only.txt", "x");
    auto steps = walk_tree(tree.at("only.txt"));
    ASSERT_EQ(steps.size(), 1u);
    ASSERT_TRUE(steps.front());
    EXPECT_EQ(steps.front()->kind, EntryKind::file);
    EXPECT_EQ(steps.front()->depth, 0u);
}

// Failure at the root is delivered as a step like any other: the list has one element, which holds
// the error and the path as given. The second case has a file in the middle of its path and so
// gets a different system error.
TEST(WalkTree, AMissingRootIsOneErrorThenTheEnd) {
    BuildTree tree;
    tree.file("file.txt");
    struct Case {
        fs::path root;
        std::string text;
    } cases[] = {
        {tree.at("missing"), "No such file or directory (os error 2)"},
        {tree.at("file.txt/below"), "Not a directory (os error 20)"},
    };
    for (const auto& c : cases) {
        auto steps = walk_tree(c.root);
        ASSERT_EQ(steps.size(), 1u);
        ASSERT_FALSE(steps.front());
        EXPECT_EQ(steps.front().error().path, c.root);
        EXPECT_EQ(steps.front().error().message(), "cannot read '" + c.root.native() + "': " + c.text);
    }
}

// A folder the walk meets but cannot open: its path is longer than the
// system takes. The failure comes right after the folder's own entry, and the
// walk goes on with the rest of the tree.
TEST(WalkTree, AFolderThatCannotBeListedIsAnErrorInItsPlace) {
    BuildTree tree;
    tree.files({"a/one.txt", "z/two.txt"});
    TooDeep deep(tree.at("a"));

    std::vector<std::string> order;
    // Keeps errors and short relative paths in one list, so their places can be compared. The
    // limit of 40 characters drops the long chain of folders that TooDeep makes.
    for (const WalkStep& step : walk_tree(tree.root())) {
        if (!step)
            order.push_back("error: " + step.error().message());
        else if (step->depth > 0 && step->relative.size() < 40)
            order.push_back(step->relative);
    }
    const std::string unlisted =
        "error: cannot read '" + deep.unlisted().native() + "': File name too long (os error 36)";
    // Exactly one failure: the folder is neither tried again nor reported once more by its
    // parents.
    ASSERT_EQ(std::count(order.begin(), order.end(), unlisted), 1);
    // Everything of a/ comes before z/ (or after it), the failure within a/.
    auto a = std::find(order.begin(), order.end(), "a"), z = std::find(order.begin(), order.end(), "z");
    auto error = std::find(order.begin(), order.end(), unlisted);
    // z may come on either side of a, but not between a and the error, which belongs to a's
    // subtree.
    EXPECT_TRUE(a < error && (z < a || error < z));
    EXPECT_EQ(std::count(order.begin(), order.end(), "a/one.txt") + std::count(order.begin(), order.end(), "z/two.txt"),
              2);
}

// Every step and its place are the same whether the folders are listed on
// this thread alone or side by side: a wide and deep tree with links, special
// files, a folder that cannot be listed and names that are not UTF-8.
TEST(WalkTree, TheStepsAreTheSameOnAnyNumberOfThreads) {
    BuildTree tree;
    // 40 folders of 30 files, spread over d0 to d6 by folder % 7, give 1200 files, 40 e folders
    // and 7 d folders: 1247 entries before the special ones are added. The check for more than
    // 1240 steps proves that the tree was really walked.
    for (int folder = 0; folder < 40; ++folder)
        for (int file = 0; file < 30; ++file)
            tree.file("d" + std::to_string(folder % 7) + "/e" + std::to_string(folder) + "/f" + std::to_string(file));
    tree.symlink("d3/link", "../d1").fifo("d2/pipe").socket("d5/sock").file("d4/bad-\xff-name.txt");
    TooDeep deep(tree.at("d6"));

    auto alone = walk_tree(tree.root());
    ASSERT_GT(alone.size(), 1240u);
    // A compile's walk makes its lists in the run's memory: the same steps.
    quorvel::base::RunMemory memory;
    for (auto [threads, where] :
         {std::pair<std::size_t, std::pmr::memory_resource*>{1u, std::pmr::get_default_resource()},
          {3u, std::pmr::get_default_resource()},
          {8u, std::pmr::get_default_resource()},
          {1u, &memory},
          {8u, &memory}}) {
        quorvel::base::WorkerPool pool(threads);
        auto steps = walk_tree(tree.root(), &pool, where);
        // The sizes must match before the loop indexes both lists with the same i.
        ASSERT_EQ(steps.size(), alone.size()) << threads;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // Both steps must be of the same sort, since reading an entry from an error, or the
            // reverse, is not valid; hence a fatal check.
            ASSERT_EQ(steps[i].has_value(), alone[i].has_value()) << threads << " " << i;
            if (!steps[i]) {
                EXPECT_EQ(steps[i].error(), alone[i].error());
                continue;
            }
            EXPECT_EQ(steps[i]->path, alone[i]->path);
            EXPECT_EQ(steps[i]->relative, alone[i]->relative);
            EXPECT_EQ(steps[i]->text, alone[i]->text);
            EXPECT_EQ(steps[i]->kind, alone[i]->kind);
            EXPECT_EQ(steps[i]->depth, alone[i]->depth);
        }
    }
}

// The relative text of an entry is that of to_forward_slash_path, and the
// path that of the root joined with the names, however the root is written.
TEST(WalkTree, PathsAndTextsAreThoseOfThePathFunctions) {
    BuildTree tree;
    tree.file("game/bad-\xfe.rpyc").file("top.txt");
    // The same root in three spellings: plain, with a trailing slash and with a "." at the end.
    for (const fs::path& root : {tree.root(), fs::path(tree.root().native() + "/"), tree.root() / "."}) {
        for (const WalkStep& step : walk_tree(root)) {
            ASSERT_TRUE(step);
            if (step->depth == 0) continue;
            // The caller's spelling is kept, not normalised: a root written "/t/." gives
            // "/t/./top.txt". relative holds the raw bytes of a name, so joining it to the root
            // gives the real path even when the name is not UTF-8; text is the form for display.
            EXPECT_EQ(step->path, (root / step->relative).native());
            EXPECT_EQ(step->text, to_forward_slash_path(step->relative));
        }
    }
}

TEST(WalkTree, HasNoDepthLimit) {
    BuildTree tree;
    std::string deep;
    // Builds "d/d/.../d/" with 200 levels, so the walk must yield 200 folders and one file, 201
    // entries. The leaf is last because each level holds a single entry.
    for (int i = 0; i < 200; ++i) deep += "d/";
    tree.file(deep + "leaf.txt");
    Seen seen = walk_all(tree.root());
    EXPECT_TRUE(seen.errors.empty());
    EXPECT_EQ(seen.order.size(), 201u);
    EXPECT_EQ(seen.order.back(), deep + "leaf.txt");
}

TEST(FolderListing, GivesNamesAndKindsOrTheFailureToOpen) {
    BuildTree tree;
    tree.file("x.txt").folder("sub").symlink("link", "x.txt");
    FolderListing listing = list_folder(tree.root());
    EXPECT_FALSE(listing.error);
    std::map<std::string, EntryKind> kinds;
    // value() throws if an entry's kind could not be found out, so the test fails there instead of
    // recording a wrong kind.
    for (const auto& entry : listing.entries) kinds[entry.name] = entry.kind.value();
    EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{
                         {"x.txt", EntryKind::file}, {"sub", EntryKind::folder}, {"link", EntryKind::symlink}}));

    // A folder that cannot be opened gives no entries and the bare system message; the path is
    // added by walk_tree, whose errors read "cannot read '...'".
    FolderListing missing = list_folder(tree.at("nothing"));
    EXPECT_TRUE(missing.entries.empty());
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->message(), "No such file or directory (os error 2)");
}
