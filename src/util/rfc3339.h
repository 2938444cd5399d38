#pragma once

#include <chrono>
#include <string>

namespace purrlo::util {

// A UTC instant as RFC 3339 text, "2024-05-01T08:09:10.250+00:00": the offset always +00:00, and
// fractional seconds only when non-zero, in the shortest of 3, 6 or 9 digits that holds them.
std::string format_rfc3339_utc(std::chrono::system_clock::time_point instant);

}  // namespace purrlo::util
