/*
 * Checks that replacing a file is all or nothing: the target holds either its old content or the
 * whole new one, and temporaries go away when a replacement fails, is dropped or loses its writer.
 * Each test works in a temporary folder and judges the outcome by the sorted list of names there
 * as well as by the target's content. Failures are brought about with a target that is a folder, a
 * missing source, a limit on file size and a forked writer that ends halfway.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cut_short.hpp"
#include "quorvel/base/atomic_file.hpp"
#include "quorvel/base/io.hpp"
#include "temp_dir.hpp"

using namespace quorvel::base;
namespace fs = std::filesystem;

namespace {

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    // directory_iterator promises no order, and the comparisons in the tests need one.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporary) {
    quorvel::testing::TempDir dir;
    auto path = dir.path() / "state.json";
    ASSERT_TRUE(write_file_atomic(path, as_bytes("old")));
    ASSERT_TRUE(write_file_atomic(path, as_bytes("new"), {.access = FileAccess::owner_only, .sync = true}));
    EXPECT_EQ(*read_text_file(path), "new");
    // owner_only has to come out as exactly 0600: the mask keeps the nine permission bits, so any
    // right for the group or others fails here.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    ASSERT_TRUE(copy_file_atomic(path, dir.path() / "copy.json"));
    EXPECT_EQ(*read_text_file(dir.path() / "copy.json"), "new");
    // Onto itself the copy is whole: it is read before anything is replaced.
    ASSERT_TRUE(copy_file_atomic(dir.path() / "copy.json", dir.path() / "./copy.json"));
    EXPECT_EQ(*read_text_file(dir.path() / "copy.json"), "new");
    // After two writes and two copies only the two targets are left, so each temporary was renamed
    // or removed.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"copy.json", "state.json"}));

    // A target that cannot be replaced (a folder) fails and removes the
    // temporary; so does a copy of a source that cannot be read, which
    // creates nothing.
    fs::create_directory(dir.path() / "taken");
    EXPECT_EQ(write_file_atomic(dir.path() / "taken", as_bytes("x")).error().message(), "Is a directory (os error 21)");
    EXPECT_EQ(copy_file_atomic(dir.path() / "missing", dir.path() / "new").error().message(),
              "No such file or directory (os error 2)");
    // "taken" is the folder made above; neither "new" nor a temporary may have joined it.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"copy.json", "state.json", "taken"}));
}

// Each way of replacing runs twice: first with files limited to 64 KiB, where the 256 KiB of
// content cannot fit, then without the limit. The first run must leave the old target and no
// temporary; the second shows that the limit was what failed, not the case itself.
TEST(AtomicFile, WriteCutShortKeepsTheOldFile) {
    const std::string big(256 * 1024, 'n');
    struct Case {
        const char* name;
        // The two writes ignore `folder`; the copy takes its "source" from there. Each leaves the
        // target holding `big` when it succeeds.
        std::function<IoResult<void>(const fs::path& folder, const fs::path& target)> replace;
    } cases[] = {
        {"write", [&](const fs::path&, const fs::path& target) { return write_file_atomic(target, as_bytes(big)); }},
        {"synced write",
         [&](const fs::path&, const fs::path& target) {
             return write_file_atomic(target, as_bytes(big), {.access = FileAccess::owner_only, .sync = true});
         }},
        {"copy",
         [&](const fs::path& folder, const fs::path& target) { return copy_file_atomic(folder / "source", target); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quorvel::testing::TempDir dir;
        const fs::path target = dir.path() / "target";
        // Both files are written before the limit applies, as the source alone is four times what
        // it allows.
        ASSERT_TRUE(write_file(dir.path() / "source", as_bytes(big)));
        ASSERT_TRUE(write_file(target, as_bytes("old content")));

        auto outcome = quorvel::testing::run_with_file_size_limit(64 * 1024, [&] {
            auto replaced = c.replace(dir.path(), target);
            // True stands for the wrong result, a replacement that succeeded or failed for another
            // reason, so the expected outcome is false.
            return replaced || replaced.error().message() != "File too large (os error 27)";
        });
        // Compared as an optional, so that an empty one, which holds neither answer, fails as
        // well.
        ASSERT_EQ(outcome, std::optional<bool>(false));
        EXPECT_EQ(*read_text_file(target), "old content");
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"source", "target"}));

        ASSERT_TRUE(c.replace(dir.path(), target));
        EXPECT_EQ(*read_text_file(target), big);
    }
}

TEST(AtomicFile, TemporaryNamesHideFromReadersOfTheTargetsNames) {
    quorvel::testing::TempDir dir;
    const fs::path target = dir.path() / "0123abcd.chunk";
    // Both replacements are open at the same time, as with two writers of one target.
    auto first = FileReplacement::begin(target);
    auto second = FileReplacement::begin(target);
    ASSERT_TRUE(first && second);
    // Two writers of one name never share a temporary file.
    EXPECT_NE(first->temporary_path(), second->temporary_path());
    for (const auto* replacement : {&*first, &*second}) {
        const std::string name = replacement->temporary_path().filename().string();
        EXPECT_EQ(replacement->temporary_path().parent_path(), dir.path());
        // The leading dot and the .tmp ending keep the temporary from passing for a .chunk file.
        EXPECT_TRUE(name.starts_with(".0123abcd.chunk."));
        EXPECT_TRUE(name.ends_with(".tmp"));
        EXPECT_TRUE(is_replacement_temporary(name)) << name;
    }
    ASSERT_TRUE(first->file().write_all(as_bytes("first")));
    ASSERT_TRUE(second->file().write_all(as_bytes("second")));
    // Committed in the reverse order of their beginning: the last commit decides the content, so
    // "first" wins.
    ASSERT_TRUE(second->commit());
    ASSERT_TRUE(first->commit());
    EXPECT_EQ(*read_text_file(target), "first");
    EXPECT_FALSE(first->commit());  // once only
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"0123abcd.chunk"}));

    // Dropped without a commit: the target stays as it was.
    {
        auto dropped = FileReplacement::begin(target);
        ASSERT_TRUE(dropped);
        ASSERT_TRUE(dropped->file().write_all(as_bytes("dropped")));
    }
    EXPECT_EQ(*read_text_file(target), "first");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"0123abcd.chunk"}));

    // Near misses, in order: no dot in front and no digits, no digits, no target name, upper-case
    // digits, 15 digits instead of 16, a longer ending, no dot in front, and a dash where a dot
    // belongs.
    const char* not_temporaries[] = {"state.json.tmp",          ".state.json.tmp",        "..0123456789abcdef.tmp",
                                     ".x.0123456789ABCDEF.tmp", ".x.0123456789abcde.tmp", ".x.0123456789abcdef.tmpx",
                                     "x.0123456789abcdef.tmp",  ".x-0123456789abcdef.tmp"};
    for (const char* name : not_temporaries) EXPECT_FALSE(is_replacement_temporary(name)) << name;
    // The same form without a flaw is accepted, so the refusals above come from the flaws.
    EXPECT_TRUE(is_replacement_temporary(".x.0123456789abcdef.tmp"));
}

TEST(AtomicFile, CleanUpRemovesOnlyTemporariesWhoseWriterIsGone) {
    quorvel::testing::TempDir dir;
    const fs::path target = dir.path() / "state.json";
    ASSERT_TRUE(write_file(target, as_bytes("old")));

    // A writer killed between writing and renaming: its process ends
    // without a word, as under kill -9.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit runs no destructors, so the replacement cannot remove its temporary, and the child
        // does not go on into the rest of the tests. Status 0 means that the half-written file is
        // really there.
        auto abandoned = FileReplacement::begin(target);
        if (abandoned && abandoned->file().write_all(as_bytes("half"))) ::_exit(0);
        ::_exit(1);
    }
    int status = 0;
    // The child has to be gone before the clean-up, or its temporary would still have a living
    // writer.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The target and the child's temporary: this makes sure that the clean-up has something to
    // remove.
    ASSERT_EQ(names_in(dir.path()).size(), 2u);

    // A writer still at work, and files that only look like temporaries.
    auto live = FileReplacement::begin(target);
    ASSERT_TRUE(live);
    const std::string live_name = live->temporary_path().filename().string();
    for (const char* name : {"state.json.tmp", ".state.json.tmp"})
        ASSERT_TRUE(write_file(dir.path() / name, as_bytes("kept")));
    // Its name has the full form of a temporary, but it is a folder and must stay.
    fs::create_directory(dir.path() / ".folder.0123456789abcdef.tmp");

    remove_abandoned_temporaries(dir.path());
    std::vector<std::string> kept = {live_name, ".folder.0123456789abcdef.tmp", ".state.json.tmp", "state.json",
                                     "state.json.tmp"};
    // The digits in live_name differ from run to run, so its place in the order is not known
    // beforehand.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(dir.path()), kept);
    EXPECT_EQ(*read_text_file(target), "old");

    // The writer that was at work during the clean-up can still finish, which it could not if its
    // temporary had been removed.
    ASSERT_TRUE(live->file().write_all(as_bytes("new")));
    ASSERT_TRUE(live->commit());
    EXPECT_EQ(*read_text_file(target), "new");
    remove_abandoned_temporaries(dir.path() / "missing");  // nothing to do, no failure
}
