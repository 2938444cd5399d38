#include "desktop/typing_activity/detector.h"

#include <algorithm>
#include <numeric>

namespace purrlo::desktop::typing_activity {

bool Detector::record(std::uint64_t count, std::chrono::steady_clock::time_point now) {
  recent_counts_.push_back(count);
  while (recent_counts_.size() > kWindowLength)
    recent_counts_.pop_front();

  bool intense = false;
  if (recent_counts_.size() == kWindowLength) {
    // Saturating, so absurd counts cannot wrap the sum below the threshold.
    std::uint64_t total = 0;
    for (const auto value : recent_counts_)
      total = value > UINT64_MAX - total ? UINT64_MAX : total + value;
    const auto busy_seconds = static_cast<std::size_t>(
        std::count_if(recent_counts_.begin(), recent_counts_.end(),
                      [](std::uint64_t value) { return value > kBusySecondAbove; }));
    intense = total >= kMinimumTotal && busy_seconds > kBusySecondsAbove;
  }

  if (last_signal_) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        std::max(now - *last_signal_, std::chrono::steady_clock::duration::zero()));
    if (elapsed < kCoolDown)
      return false;
  }
  if (!intense)
    return false;
  last_signal_ = now;
  recent_counts_.clear();
  return true;
}

}  // namespace purrlo::desktop::typing_activity
