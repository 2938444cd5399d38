#pragma once

#include <chrono>
#include <string>

namespace purrlo::util {

// The moment in UTC as RFC 3339 text with the offset written "+00:00", for example
// "2024-05-01T08:30:00.250+00:00". Fractional seconds appear only when not zero, in a group of 3,
// 6 or 9 digits (the shortest that is exact).
std::string rfc3339_utc(std::chrono::system_clock::time_point moment);

}  // namespace purrlo::util
