/*
 * Turns points in time into UTC text and into a count of milliseconds. The formatters first split
 * a time into the calendar fields of a Civil and then print those; the split rounds towards the
 * past, so a time before 1970 still has a non-negative nanosecond part. Nothing is kept between
 * calls, so they may come in any order.
 */
#include "quorvel/base/time.hpp"

#include <fmt/format.h>

namespace quorvel::base {

namespace {

struct Civil {
    std::int64_t year;
    unsigned month, day, hour, minute, second;
    std::uint32_t nanos;
};

// The calendar date and time of a count of seconds since the epoch, in 64-bit
// arithmetic throughout (Howard Hinnant's civil_from_days), so that no time
// of a file system overflows on the way.
Civil to_civil(std::int64_t unix_seconds, std::uint32_t nanos) {
    // Division truncates towards zero, so a time before the epoch needs the step back below: -1
    // gives day 0 and second -1, which become day -1 and second 86399, or 1969-12-31T23:59:59.
    std::int64_t days = unix_seconds / 86400;
    std::int64_t in_day = unix_seconds % 86400;
    if (in_day < 0) {
        in_day += 86400;
        --days;
    }
    const std::int64_t z = days + 719468;  // days since 0000-03-01
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t day_of_era = z - era * 146097;
    // The corrections take out the leap days before the division: the last day of an era gives
    // 146096 - 100 + 4 - 1 = 145999 and so year 399, where 146096 / 365 would give 400.
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Years are counted from March, so that a leap day comes last and shifts no other month. The
    // epoch has day_of_year 306: month_from_march is 1532 / 153 = 10, which is January, the day is
    // 306 - 306 + 1 = 1, and the year goes up by one to 1970.
    const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
    const auto day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return Civil{year,
                 month,
                 day,
                 static_cast<unsigned>(in_day / 3600),
                 static_cast<unsigned>(in_day / 60 % 60),
                 static_cast<unsigned>(in_day % 60),
                 nanos};
}

Civil to_civil(SystemTime time) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
    // Rounds down, not towards zero: one nanosecond before the epoch is second -1 with 999,999,999
    // nanoseconds. A negative remainder would turn into a huge number in the unsigned cast.
    const auto seconds_part = floor<seconds>(since_epoch);
    return to_civil(seconds_part.count(), static_cast<std::uint32_t>((since_epoch - seconds_part).count()));
}

std::string rfc3339(const Civil& c) {
    std::string out =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
    // The fraction takes the fewest of 3, 6 or 9 digits that lose nothing: 500,000,000 prints as
    // .500, 120,000 as .000120 and 1,500 as .000001500. A whole second prints none.
    if (c.nanos != 0) {
        if (c.nanos % 1'000'000 == 0)
            out += fmt::format(".{:03}", c.nanos / 1'000'000);
        else if (c.nanos % 1'000 == 0)
            out += fmt::format(".{:06}", c.nanos / 1'000);
        else
            out += fmt::format(".{:09}", c.nanos);
    }
    out += "+00:00";
    return out;
}

}  // namespace

std::string format_rfc3339_utc(SystemTime time) { return rfc3339(to_civil(time)); }

std::string format_rfc3339_utc(std::int64_t unix_seconds, std::uint32_t nanos) {
    return rfc3339(to_civil(unix_seconds, nanos));
}

std::string utc_now_rfc3339() { return format_rfc3339_utc(std::chrono::system_clock::now()); }

std::string format_compact_utc(SystemTime time) {
    Civil c = to_civil(time);
    // The fraction is dropped, so two times within one second give the same text.
    return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::int64_t unix_millis(SystemTime time) {
    // Truncates towards zero, unlike to_civil: 1.5 ms before the epoch gives -1.
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace quorvel::base
