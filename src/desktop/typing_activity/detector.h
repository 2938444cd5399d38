#pragma once

// Judges bursts of intense typing from per-second key-press counts. Owned by the sampling thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace purrlo::desktop::typing_activity {

class Detector {
 public:
  static constexpr std::size_t kWindowLength = 6;
  static constexpr std::uint64_t kMinimumTotal = 30;
  static constexpr std::uint64_t kBusySecondAbove = 3;
  static constexpr std::size_t kBusySecondsAbove = 3;
  static constexpr std::chrono::seconds kCoolDown{1200};

  // Adds the count of the second that ended at `now`; answers whether to signal intense typing.
  bool record(std::uint64_t count, std::chrono::steady_clock::time_point now);

 private:
  std::deque<std::uint64_t> recent_counts_;  // oldest first, at most kWindowLength
  std::optional<std::chrono::steady_clock::time_point> last_signal_;
};

}  // namespace purrlo::desktop::typing_activity
