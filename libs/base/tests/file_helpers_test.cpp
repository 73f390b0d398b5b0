/*
 * Feeds many small batches to one FileHelpers and checks both the outcomes it hands back and the
 * files left on disk. The test takes outcomes whenever fits() refuses the next batch and drains
 * the rest at the end, so they gather in one list whose order can be compared with the order of
 * submission. Names and content go in as views, which means the strings behind them have to
 * outlive the work.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel/base/file_helpers.hpp"
#include "temp_dir.hpp"

using namespace quorvel::base;
namespace fs = std::filesystem;

namespace {

std::shared_ptr<const File> open_folder(const fs::path& path) {
    // O_DIRECTORY makes the open fail on anything but a folder. The File is shared so that the
    // batches for one folder use a single descriptor.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    return std::make_shared<const File>(File::adopt(fd));
}

std::string text_of(const fs::path& path) {
    auto bytes = read_file(path);
    // The marker differs from both texts compared below, so a missing file shows up as a mismatch.
    return bytes ? std::string(bytes->begin(), bytes->end()) : "(unreadable)";
}

}  // namespace

TEST(FileHelpers, OutcomesComeInOrderWhicheverFolderIsWrittenFirst) {
    // Four folders, batches of each taken in turns, so that helpers spread
    // over folders and finish out of order; one batch meets a file already
    // at one of its names. Every outcome comes back in the order handed
    // over, with the failing batch's first failure and the files after it
    // not created; every other file holds its bytes.
    quorvel::testing::TempDir dir;
    constexpr int kFolders = 4, kBatches = 24, kFilesPerBatch = 40;
    std::vector<std::shared_ptr<const File>> folders;
    for (int f = 0; f < kFolders; ++f) {
        fs::create_directory(dir.path() / std::to_string(f));
        folders.push_back(open_folder(dir.path() / std::to_string(f)));
    }
    // Batch 13 goes to folder 13 % 4 = 1, where the name "b13-7" is already taken. Counted over
    // all batches, that file is number 13 * 40 + 7 = 527.
    constexpr int kFailingBatch = 13, kFailingFile = 7;
    const int failing_folder = kFailingBatch % kFolders;
    const std::string taken = "b" + std::to_string(kFailingBatch) + "-" + std::to_string(kFailingFile);
    ASSERT_TRUE(write_file(dir.path() / std::to_string(failing_folder) / taken, as_bytes("theirs")));

    std::vector<std::string> names;  // views into these stay valid: reserved
    // Growth would move the strings, and short ones keep their characters inside the object, so
    // earlier views would dangle. 24 * 40 = 960 names are added.
    names.reserve(kBatches * kFilesPerBatch);
    auto content = std::make_shared<const std::string>("content of a small file");
    FileHelpers helpers(3, 8, 1 << 20);
    std::vector<BatchOutcome> outcomes;
    std::uint64_t logged = 0;
    for (int b = 0; b < kBatches; ++b) {
        FileBatch batch;
        for (int i = 0; i < kFilesPerBatch; ++i) {
            names.push_back("b" + std::to_string(b) + "-" + std::to_string(i));
            // The counter behind logged_at rises once per file, so it equals the file number: file
            // 5 of batch 2 has 85 for both.
            batch.files.push_back({.out = File(),
                                   .folder = folders[static_cast<std::size_t>(b % kFolders)],
                                   .name = names.back(),
                                   .content = as_bytes(*content),
                                   .executable = i == 0,
                                   .file = static_cast<std::size_t>(b * kFilesPerBatch + i),
                                   .logged_at = logged++});
        }
        batch.keep.push_back(content);
        // 40 files of 23 bytes make 920 bytes.
        batch.bytes = kFilesPerBatch * content->size();
        while (!helpers.empty() && !helpers.fits(batch.bytes)) outcomes.push_back(helpers.take());
        helpers.submit(std::move(batch));
    }
    while (!helpers.empty()) outcomes.push_back(helpers.take());

    ASSERT_EQ(outcomes.size(), std::size_t{kBatches});
    for (int b = 0; b < kBatches; ++b) {
        const auto& outcome = outcomes[static_cast<std::size_t>(b)];
        const std::uint64_t first = static_cast<std::uint64_t>(b) * kFilesPerBatch;
        // This holds for the failing batch too: batch 13 starts at 520 and still reports 559.
        EXPECT_EQ(outcome.last_logged, first + kFilesPerBatch - 1) << b;
        if (b != kFailingBatch) {
            EXPECT_FALSE(outcome.failed_file) << b;
            EXPECT_TRUE(outcome.not_created.empty()) << b;
            continue;
        }
        ASSERT_TRUE(outcome.failed_file);
        EXPECT_EQ(*outcome.failed_file, first + kFailingFile);
        EXPECT_EQ(outcome.failed_at, first + kFailingFile);
        EXPECT_EQ(outcome.error, IoError::from_errno(EEXIST));
        // The failing file counts as not created as well, so the list runs from 527 to 559, 33
        // places.
        std::vector<std::uint64_t> expected;
        for (std::uint64_t place = first + kFailingFile; place < first + kFilesPerBatch; ++place)
            expected.push_back(place);
        EXPECT_EQ(outcome.not_created, expected);
    }
    for (int b = 0; b < kBatches; ++b)
        for (int i = 0; i < kFilesPerBatch; ++i) {
            const fs::path path =
                dir.path() / std::to_string(b % kFolders) / ("b" + std::to_string(b) + "-" + std::to_string(i));
            // Files 0 to 6 of the failing batch come before the failure and stay on disk.
            const bool written = b != kFailingBatch || i < kFailingFile;
            if (b == kFailingBatch && i == kFailingFile) {
                EXPECT_EQ(text_of(path), "theirs");
            } else if (!written) {
                EXPECT_FALSE(fs::exists(path)) << path;
            } else {
                EXPECT_EQ(text_of(path), *content) << path;
                const auto perms = fs::status(path).permissions();
                EXPECT_EQ((perms & fs::perms::owner_exec) != fs::perms::none, i == 0) << path;
            }
        }
    // The batches gave back what they kept before their outcomes were taken.
    EXPECT_EQ(content.use_count(), 1);
}
