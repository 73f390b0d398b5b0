#pragma once
// UTC time as the system writes it: RFC 3339 with a fraction of exactly 3, 6
// or 9 digits only when it is not zero, and the offset "+00:00" (never "Z");
// "%Y%m%d_%H%M%S" for file names; Unix milliseconds for staging folders.

#include <chrono>
#include <cstdint>
#include <string>

namespace quorvel::base {

using SystemTime = std::chrono::system_clock::time_point;

std::string format_rfc3339_utc(SystemTime time);
// A time given as seconds and nanoseconds since the Unix epoch, as file
// systems keep it. Every such time is written right, also one beyond what
// SystemTime holds (its nanosecond count spans the years 1677 to 2262 only).
std::string format_rfc3339_utc(std::int64_t unix_seconds, std::uint32_t nanos);
std::string utc_now_rfc3339();
std::string format_compact_utc(SystemTime time);  // %Y%m%d_%H%M%S
std::int64_t unix_millis(SystemTime time);

}  // namespace quorvel::base
