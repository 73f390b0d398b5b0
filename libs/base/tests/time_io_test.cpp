/*
 * Checks the text and numbers that the time formatters give for fixed instants, and the results
 * and error messages of the file reading calls. The time tests compare tables of inputs with
 * literal strings and touch no files. The file tests each build what they read in their own
 * temporary directory, so they share no state and can run in any order. Error messages are
 * compared word for word, so rewording one breaks a test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "quorvel/base/io.hpp"
#include "quorvel/base/time.hpp"
#include "temp_dir.hpp"

using namespace quorvel::base;
namespace fs = std::filesystem;

TEST(Time, Rfc3339FractionOnlyWhenNotZero) {
    using namespace std::chrono;
    // 20804 days after the epoch plus 32707 seconds (9h 5min 7s), which is 1797498307 seconds in
    // Unix time.
    SystemTime base = sys_days{2026y / December / 17} + 9h + 5min + 7s;
    struct Case {
        // The fraction is written with three, six or nine digits, the fewest that lose nothing:
        // 120ms gives .120, 1us gives .000001.
        nanoseconds fraction;
        const char* text;
    } cases[] = {
        {0ns, "2026-12-17T09:05:07+00:00"},           {120ms, "2026-12-17T09:05:07.120+00:00"},
        {1us, "2026-12-17T09:05:07.000001+00:00"},    {123456us, "2026-12-17T09:05:07.123456+00:00"},
        {1ns, "2026-12-17T09:05:07.000000001+00:00"}, {999999999ns, "2026-12-17T09:05:07.999999999+00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_rfc3339_utc(base + duration_cast<SystemTime::duration>(c.fraction)), c.text);
    // The compact form drops the fraction and does not round up: half a second past :07 still ends
    // in 07.
    EXPECT_EQ(format_compact_utc(base + 500ms), "20261217_090507");
    EXPECT_EQ(format_rfc3339_utc(SystemTime{}), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(unix_millis(base + 120ms), 1797498307120);
}

// File times come as seconds and nanoseconds; those after 2262 do not fit a
// nanosecond count, yet are written right.
TEST(Time, Rfc3339OfFileTimesBeyondTheNanosecondRange) {
    struct Case {
        std::int64_t seconds;
        // Counts forward from seconds even before 1970: -1 with 500'000'000 is half a second
        // before the epoch, hence 23:59:59.500.
        std::uint32_t nanos;
        const char* text;
    } cases[] = {
        {0, 0, "1970-01-01T00:00:00+00:00"},
        {-1, 500'000'000, "1969-12-31T23:59:59.500+00:00"},
        {951782400, 0, "2000-02-29T00:00:00+00:00"},
        {9223372037, 0, "2262-04-11T23:47:17+00:00"},  // just past the nanosecond range
        {10413792000, 1'000, "2300-01-01T00:00:00.000001+00:00"},
        {13574606400, 0, "2400-02-29T12:00:00+00:00"},
        {253402300799, 999'999'999, "9999-12-31T23:59:59.999999999+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_rfc3339_utc(c.seconds, c.nanos), c.text) << c.seconds;
    // The same text as through SystemTime, where that can hold the time.
    using namespace std::chrono;
    EXPECT_EQ(format_rfc3339_utc(SystemTime(seconds(1797498307) + 120ms)), format_rfc3339_utc(1797498307, 120'000'000));
    // One second more than a whole day before the epoch, so both forms must round down to
    // 1969-12-30T23:59:59.
    EXPECT_EQ(format_rfc3339_utc(SystemTime(seconds(-86401))), format_rfc3339_utc(-86401, 0));
}

TEST(Io, ExactReadsReportTheShortReadText) {
    quorvel::testing::TempDir dir;
    auto path = dir.path() / "f.bin";
    ASSERT_TRUE(write_file(path, as_bytes("0123456789")));
    auto file = File::open_read(path);
    ASSERT_TRUE(file);
    std::array<std::uint8_t, 4> buffer{};
    // Bytes 6 to 9 are the last four of ten, so a read ending exactly at the end of the file
    // succeeds.
    ASSERT_TRUE(file->read_exact_at(6, buffer));
    EXPECT_EQ(as_text(buffer), "6789");
    // From offset 7 only three bytes are left for a buffer of four, which is an error and not a
    // shorter result.
    auto short_read = file->read_exact_at(7, buffer);
    ASSERT_FALSE(short_read);
    EXPECT_EQ(short_read.error().message(), "failed to fill whole buffer");
    EXPECT_EQ(*file->size(), 10u);

    auto missing = File::open_read(dir.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}

TEST(Io, RegularFileReadsRefuseEverythingElseWithoutWaiting) {
    quorvel::testing::TempDir dir;
    ASSERT_TRUE(write_file(dir.path() / "file", as_bytes("content")));
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);  // no writer: a plain read would wait forever
    fs::create_directory(dir.path() / "folder");

    EXPECT_EQ(as_text(*read_regular_file(dir.path() / "file")), "content");
    EXPECT_EQ(read_regular_file(dir.path() / "fifo").error().message(), "not a regular file");
    // A character device: a plain read would end at once with no bytes and pass for an empty file.
    EXPECT_EQ(read_regular_file("/dev/null").error().message(), "not a regular file");
    // A folder gives the system's own error, unlike the fifo and the device.
    EXPECT_EQ(read_regular_file(dir.path() / "folder").error().message(), "Is a directory (os error 21)");
    EXPECT_EQ(read_regular_file(dir.path() / "missing").error().message(), "No such file or directory (os error 2)");
}
