#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "quorvel/base/io.hpp"
#include "quorvel/base/time.hpp"
#include "temp_dir.hpp"

using namespace quorvel::base;
namespace fs = std::filesystem;

TEST(Time, Rfc3339FractionOnlyWhenNotZero) {
    using namespace std::chrono;
    SystemTime base = sys_days{2026y / December / 17} + 9h + 5min + 7s;
    struct Case {
        nanoseconds fraction;
        const char* text;
    } cases[] = {
        {0ns, "2026-12-17T09:05:07+00:00"},           {120ms, "2026-12-17T09:05:07.120+00:00"},
        {1us, "2026-12-17T09:05:07.000001+00:00"},    {123456us, "2026-12-17T09:05:07.123456+00:00"},
        {1ns, "2026-12-17T09:05:07.000000001+00:00"}, {999999999ns, "2026-12-17T09:05:07.999999999+00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_rfc3339_utc(base + duration_cast<SystemTime::duration>(c.fraction)), c.text);
    EXPECT_EQ(format_compact_utc(base + 500ms), "20261217_090507");
    EXPECT_EQ(format_rfc3339_utc(SystemTime{}), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(unix_millis(base + 120ms), 1797498307120);
}

TEST(Io, ExactReadsReportTheShortReadText) {
    quorvel::testing::TempDir dir;
    auto path = dir.path() / "f.bin";
    ASSERT_TRUE(write_file(path, as_bytes("0123456789")));
    auto file = File::open_read(path);
    ASSERT_TRUE(file);
    std::array<std::uint8_t, 4> buffer{};
    ASSERT_TRUE(file->read_exact_at(6, buffer));
    EXPECT_EQ(as_text(buffer), "6789");
    auto short_read = file->read_exact_at(7, buffer);
    ASSERT_FALSE(short_read);
    EXPECT_EQ(short_read.error().message(), "failed to fill whole buffer");
    EXPECT_EQ(*file->size(), 10u);

    auto missing = File::open_read(dir.path() / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
}
