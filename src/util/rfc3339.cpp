#include "util/rfc3339.h"

#include <fmt/format.h>

#include <cstdint>

namespace purrlo::util {

std::string format_rfc3339_utc(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(instant.time_since_epoch());
  const auto day_start = floor<days>(since_epoch);
  const year_month_day date{sys_days{day_start}};
  const auto in_day = since_epoch - day_start;
  const hh_mm_ss<nanoseconds> time{in_day};
  const std::int64_t nanos = time.subseconds().count();

  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  time.hours().count(), time.minutes().count(), time.seconds().count());
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0)
      text += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
      text += fmt::format(".{:06}", nanos / 1'000);
    else
      text += fmt::format(".{:09}", nanos);
  }
  text += "+00:00";
  return text;
}

}  // namespace purrlo::util
