#include "util/rfc3339.h"

#include <fmt/format.h>

namespace purrlo::util {

std::string rfc3339_utc(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  const auto nanoseconds_since_epoch = duration_cast<nanoseconds>(moment.time_since_epoch());
  const auto day_start = floor<days>(sys_time<nanoseconds>(nanoseconds_since_epoch));
  const year_month_day date(day_start);
  const hh_mm_ss<nanoseconds> time(sys_time<nanoseconds>(nanoseconds_since_epoch) - day_start);
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  time.hours().count(), time.minutes().count(), time.seconds().count());
  const auto fraction = time.subseconds().count();
  if (fraction != 0) {
    if (fraction % 1'000'000 == 0)
      text += fmt::format(".{:03}", fraction / 1'000'000);
    else if (fraction % 1'000 == 0)
      text += fmt::format(".{:06}", fraction / 1'000);
    else
      text += fmt::format(".{:09}", fraction);
  }
  text += "+00:00";
  return text;
}

}  // namespace purrlo::util
