#include "quorvel/base/time.hpp"

#include <fmt/format.h>

namespace quorvel::base {

namespace {

struct Civil {
    std::int64_t year;
    unsigned month, day, hour, minute, second;
    std::uint32_t nanos;
};

Civil to_civil(SystemTime time) {
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(time.time_since_epoch());
    auto days = floor<std::chrono::days>(ns);
    auto in_day = ns - days;
    year_month_day ymd{sys_days{days}};
    auto secs = duration_cast<seconds>(in_day).count();
    return Civil{static_cast<int>(ymd.year()),
                 static_cast<unsigned>(ymd.month()),
                 static_cast<unsigned>(ymd.day()),
                 static_cast<unsigned>(secs / 3600),
                 static_cast<unsigned>(secs / 60 % 60),
                 static_cast<unsigned>(secs % 60),
                 static_cast<std::uint32_t>((in_day - seconds{secs}).count())};
}

}  // namespace

std::string format_rfc3339_utc(SystemTime time) {
    Civil c = to_civil(time);
    std::string out =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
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

std::string utc_now_rfc3339() { return format_rfc3339_utc(std::chrono::system_clock::now()); }

std::string format_compact_utc(SystemTime time) {
    Civil c = to_civil(time);
    return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::int64_t unix_millis(SystemTime time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace quorvel::base
