/*
 * Checks that FileSink writes chunks in the order pushed, hashes the same bytes, stops at a failed
 * write and lets go of buffers as it goes. A file runs through begin(), some pushes and finish(),
 * and one sink can serve several files in turn. Each push hands over a view together with a shared
 * owner that keeps the viewed bytes alive.
 */
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <mutex>

#include "cut_short.hpp"
#include "quorvel/base/file_sink.hpp"
#include "temp_dir.hpp"

using namespace quorvel::base;

namespace {

std::shared_ptr<const Bytes> chunk_of(char c, std::size_t size) {
    return std::make_shared<const Bytes>(size, static_cast<std::uint8_t>(c));
}

}  // namespace

TEST(FileSink, WritesAndHashesInOrderAcrossFiles) {
    quorvel::testing::TempDir dir;
    FileSink sink(2);
    for (int f = 0; f < 3; ++f) {
        auto path = dir.path() / ("f" + std::to_string(f));
        sink.begin(*File::create(path));
        Bytes expected;
        for (char c : std::string("abcdefg")) {
            // Sizes run from 1000 for 'a' to 1222 for 'g', and the letters shift with the file, so
            // swapped chunks or state left from the file before would change the bytes and the
            // digest.
            auto chunk = chunk_of(static_cast<char>(c + f), 1000 + 37 * (c - 'a'));
            append(expected, *chunk);
            ASSERT_TRUE(sink.push(*chunk, chunk));
        }
        auto done = sink.finish();
        ASSERT_TRUE(done);
        EXPECT_EQ(done->bytes, expected.size());
        EXPECT_EQ(done->digest, sha256(expected));
        EXPECT_EQ(*read_file(path), expected);
    }
    EXPECT_TRUE(sink.finish());  // a file without chunks
    EXPECT_EQ(sink.finish()->digest, sha256({}));
}

TEST(FileSink, NothingIsWrittenAfterTheFirstFailedWrite) {
    // A file size limit makes the second chunk's write fail part way; the
    // later chunks must not land in the file, and the failure is reported.
    quorvel::testing::TempDir dir;
    auto path = dir.path() / "limited";
    std::optional<IoError> failure;
    {
        // Declared before the sink, the limit is destroyed after it and so covers the sink's whole
        // life.
        quorvel::testing::FileSizeLimit limit(1500);
        ASSERT_TRUE(limit.active());
        FileSink sink(2);
        sink.begin(*File::create(path));
        for (char c : std::string("abcde")) {
            auto chunk = chunk_of(c, 1000);
            auto pushed = sink.push(*chunk, chunk);
            // A failed write may show at a later push or not before finish(), so the test accepts
            // either.
            if (!pushed) {
                failure = pushed.error();
                break;
            }
        }
        if (!failure) {
            auto done = sink.finish();
            ASSERT_FALSE(done);
            failure = done.error();
        }
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), "File too large (os error 27)");
    auto content = *read_file(path);
    // The limit of 1500 leaves room for all 1000 bytes of 'a' and the first 500 of 'b'.
    ASSERT_EQ(content.size(), 1500u);
    EXPECT_EQ(content[999], 'a');
    EXPECT_EQ(content[1000], 'b');
}

TEST(FileSink, LetsEachChunkGoOnceWrittenAndHashedAndSaysSo) {
    // A caller that must not wait looks at full() and hears of progress; the
    // chunks' buffers come back before the file is finished.
    quorvel::testing::TempDir dir;
    std::mutex mutex;
    std::condition_variable heard;
    std::size_t calls = 0;
    // The callback uses the three locals above, which are declared before the sink so that they
    // outlive it.
    FileSink sink(2, [&] {
        std::lock_guard lock(mutex);
        ++calls;
        heard.notify_all();
    });
    auto path = dir.path() / "parts";
    sink.begin(*File::create(path));
    auto first = chunk_of('x', 3000), second = chunk_of('y', 10), third = chunk_of('z', 700);
    // Weak pointers see the buffers go without keeping them alive.
    std::weak_ptr<const Bytes> first_seen = first, second_seen = second, third_seen = third;
    const std::array<ByteView, 2> parts = {ByteView(*first), ByteView(*second)};
    // Moving the shared pointers leaves the bytes where they are, so the views stay valid while
    // the test gives up its own references.
    ASSERT_TRUE(sink.push(
        parts, std::make_shared<std::pair<decltype(first), decltype(second)>>(std::move(first), std::move(second))));
    // The view is made first because third is empty once it has been moved.
    const ByteView last = *third;
    ASSERT_TRUE(sink.push(last, std::move(third)));
    // The callback comes once what left the sink is let go.
    std::size_t heard_calls = 0;
    {
        std::unique_lock lock(mutex);
        heard.wait(lock, [&] { return first_seen.expired() && second_seen.expired() && third_seen.expired(); });
        heard_calls = calls;
    }
    EXPECT_GE(heard_calls, 1u);
    // Pushes are counted, not parts: three chunks went in with two pushes.
    EXPECT_EQ(sink.done(), 2u);
    EXPECT_TRUE(sink.idle());
    EXPECT_FALSE(sink.full());
    auto done = sink.finish();
    ASSERT_TRUE(done);
    const std::string expected = std::string(3000, 'x') + std::string(10, 'y') + std::string(700, 'z');
    EXPECT_EQ(done->bytes, expected.size());
    EXPECT_EQ(done->digest, sha256(as_bytes(expected)));
    EXPECT_EQ(*read_text_file(path), expected);
}
