#pragma once

// The sampling thread: reads the system's key-press counter once a second and raises
// "typing-intense" when the detector judges a burst.

#include <chrono>
#include <cstdint>
#include <memory>

#include "desktop/typing_activity/detector.h"
#include "platform/key_counter.h"
#include "platform/toolkit.h"
#include "util/result.h"

namespace purrlo::desktop::typing_activity {

inline constexpr const char* kTypingIntenseEvent = "typing-intense";
inline constexpr std::chrono::seconds kSamplingPeriod{1};

// The sampling thread's state between two reads of the counter.
class Sampler {
 public:
  explicit Sampler(std::uint64_t first_reading) : previous_(first_reading) {}

  // Feeds the keys pressed since the previous reading; answers whether to raise the event. A
  // counter that went backwards (a reset) counts as no keys.
  bool sample(std::uint64_t reading, std::chrono::steady_clock::time_point now);

 private:
  Detector detector_;
  std::uint64_t previous_;
};

// Starts the detached sampling thread. Without a counter (no display, no XInput2) nothing is
// started and the pet simply never hears of typing. Fails only when the thread cannot be created.
util::Status start_sampler(platform::Toolkit& toolkit,
                           std::shared_ptr<platform::KeyCounter> counter);

}  // namespace purrlo::desktop::typing_activity
