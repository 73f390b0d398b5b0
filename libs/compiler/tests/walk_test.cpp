#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "build_tree.hpp"
#include "quorvel/compiler/walk.hpp"

namespace fs = std::filesystem;
using namespace quorvel::compiler;
using quorvel::compiler::testing::BuildTree;

namespace {

struct Seen {
    std::vector<std::string> order;          // relative paths, walk order
    std::map<std::string, EntryKind> kinds;  // by relative path
    std::vector<std::string> errors;         // messages
};

Seen walk_all(const fs::path& root) {
    Seen seen;
    TreeWalk walk(root);
    while (auto step = walk.next()) {
        if (!*step) {
            seen.errors.push_back(step->error().message());
            continue;
        }
        if ((*step)->depth == 0) continue;
        std::string relative = (*step)->relative.native();
        seen.order.push_back(relative);
        seen.kinds[relative] = (*step)->kind;
    }
    return seen;
}

std::size_t position(const std::vector<std::string>& order, const std::string& item) {
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), item) - order.begin());
}

}  // namespace

TEST(TreeWalk, YieldsEveryEntryOnceAFolderBeforeItsContents) {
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
    std::vector<std::string> sorted_seen = seen.order;
    std::sort(sorted_seen.begin(), sorted_seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted_seen, expected);

    // Depth first: each entry comes after its folder, and a folder's whole
    // subtree comes before the next entry of its parent.
    for (const auto& path : seen.order) {
        auto slash = path.rfind('/');
        if (slash != std::string::npos) {
            EXPECT_LT(position(seen.order, path.substr(0, slash)), position(seen.order, path)) << path;
        }
    }
    auto game = position(seen.order, "game");
    auto subtree_end = game;
    while (subtree_end + 1 < seen.order.size() && seen.order[subtree_end + 1].starts_with("game/")) ++subtree_end;
    EXPECT_EQ(subtree_end - game, 5u) << "the game subtree is contiguous";

    EXPECT_EQ(seen.kinds["game"], EntryKind::folder);
    EXPECT_EQ(seen.kinds["game/script.rpyc"], EntryKind::file);
}

TEST(TreeWalk, ReportsLinksWithoutFollowingThemButEntersALinkedRoot) {
    BuildTree outside;
    outside.file("secret/data.bin", "x");
    BuildTree tree;
    tree.file("game/script.rpyc")
        .symlink("game/linked", outside.at("secret"))
        .symlink("alias.rpyc", "game/script.rpyc");

    Seen seen = walk_all(tree.root());
    EXPECT_EQ(seen.kinds["game/linked"], EntryKind::symlink);
    EXPECT_EQ(seen.kinds["alias.rpyc"], EntryKind::symlink);
    EXPECT_EQ(seen.kinds.count("game/linked/data.bin"), 0u);

    BuildTree holder;
    holder.symlink("root-link", tree.root());
    Seen through_link = walk_all(holder.at("root-link"));
    EXPECT_EQ(through_link.kinds["game/script.rpyc"], EntryKind::file);
    TreeWalk walk(holder.at("root-link"));
    auto first = walk.next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->kind, EntryKind::folder);
    EXPECT_EQ((*first)->path, holder.at("root-link"));
}

TEST(TreeWalk, SpecialFilesAreNeitherFilesNorFolders) {
    BuildTree tree;
    tree.fifo("pipe").socket("sock");
    Seen seen = walk_all(tree.root());
    EXPECT_EQ(seen.kinds["pipe"], EntryKind::other);
    EXPECT_EQ(seen.kinds["sock"], EntryKind::other);
}

TEST(TreeWalk, ARootThatIsAFileIsTheOnlyEntry) {
    BuildTree tree;
    tree.file("only.txt", "x");
    TreeWalk walk(tree.at("only.txt"));
    auto first = walk.next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->kind, EntryKind::file);
    EXPECT_EQ((*first)->depth, 0u);
    EXPECT_FALSE(walk.next());
}

TEST(TreeWalk, AMissingRootIsOneErrorThenTheEnd) {
    BuildTree tree;
    tree.file("file.txt");
    for (auto root : {tree.at("missing"), tree.at("file.txt/below")}) {
        TreeWalk walk(root);
        auto first = walk.next();
        ASSERT_TRUE(first);
        ASSERT_FALSE(*first);
        EXPECT_EQ(first->error().path, root);
        EXPECT_FALSE(walk.next());
    }
    TreeWalk missing(tree.at("missing"));
    EXPECT_EQ(missing.next()->error().message(),
              "cannot read '" + tree.at("missing").native() + "': No such file or directory (os error 2)");
    TreeWalk not_folder(tree.at("file.txt/below"));
    EXPECT_EQ(not_folder.next()->error().message(),
              "cannot read '" + tree.at("file.txt/below").native() + "': Not a directory (os error 20)");
}

// A folder that turns into a file between being met and being listed: the
// failure comes in its place and the walk goes on with the rest of the tree.
TEST(TreeWalk, AFolderThatCannotBeListedIsAnErrorAndTheWalkGoesOn) {
    BuildTree tree;
    tree.files({"a/one.txt", "b/two.txt", "c/three.txt", "top.txt"});

    std::vector<std::string> order;
    std::vector<fs::path> errors;
    TreeWalk walk(tree.root());
    while (auto step = walk.next()) {
        if (!*step) {
            errors.push_back(step->error().path);
            continue;
        }
        if ((*step)->depth == 0) continue;
        if ((*step)->relative == "b") {
            fs::remove_all(tree.at("b"));
            tree.file("b", "now a file");
        }
        order.push_back((*step)->relative.native());
    }
    ASSERT_EQ(errors, std::vector<fs::path>{tree.at("b")});
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<std::string>{"a", "a/one.txt", "b", "c", "c/three.txt", "top.txt"}));
}

TEST(TreeWalk, HasNoDepthLimit) {
    BuildTree tree;
    std::string deep;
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
    for (const auto& entry : listing.entries) kinds[entry.name] = entry.kind.value();
    EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{
                         {"x.txt", EntryKind::file}, {"sub", EntryKind::folder}, {"link", EntryKind::symlink}}));

    FolderListing missing = list_folder(tree.at("nothing"));
    EXPECT_TRUE(missing.entries.empty());
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->message(), "No such file or directory (os error 2)");
}
