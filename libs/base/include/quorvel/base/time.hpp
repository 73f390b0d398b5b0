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
std::string utc_now_rfc3339();
std::string format_compact_utc(SystemTime time);  // %Y%m%d_%H%M%S
std::int64_t unix_millis(SystemTime time);

}  // namespace quorvel::base
