#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "desktop/typing_activity/detector.h"
#include "desktop/typing_activity/sampler.h"
#include "platform/fake/fake_toolkit.h"

namespace purrlo::desktop::typing_activity {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct BurstCase {
  const char* name;
  std::vector<std::uint64_t> counts;
  int signal_at;  // 1-based second of the signal; 0: none
};

class DetectorBursts : public testing::TestWithParam<BurstCase> {};

TEST_P(DetectorBursts, signals_six_busy_seconds_with_enough_keys) {
  Detector detector;
  int signalled_at = 0;
  Clock::time_point now{};
  for (std::size_t i = 0; i < GetParam().counts.size(); ++i) {
    now += 1s;
    if (detector.record(GetParam().counts[i], now)) {
      EXPECT_EQ(signalled_at, 0) << "a second signal";
      signalled_at = static_cast<int>(i) + 1;
    }
  }
  EXPECT_EQ(signalled_at, GetParam().signal_at);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DetectorBursts,
    testing::Values(BurstCase{"six_fives", {5, 5, 5, 5, 5, 5}, 6},
                    BurstCase{"three_busy_seconds", {10, 10, 10, 0, 0, 0}, 0},
                    BurstCase{"sum_24_all_busy", {4, 4, 4, 4, 4, 4}, 0},
                    BurstCase{"two_busy_seconds", {3, 3, 20, 20, 3, 3}, 0},
                    BurstCase{"four_busy_seconds", {3, 3, 20, 20, 4, 4}, 6},
                    BurstCase{"first_five_seconds_never", {100, 100, 100, 100, 100}, 0},
                    BurstCase{"sliding_window", {0, 0, 0, 8, 8, 8, 8, 8, 8}, 7},
                    BurstCase{"huge_counts", {UINT64_MAX, UINT64_MAX, 5, 5, 5, 5}, 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Detector, cool_down_of_1200_seconds_then_six_new_samples) {
  Detector detector;
  Clock::time_point now{};
  auto second = [&](std::uint64_t count) {
    now += 1s;
    return detector.record(count, now);
  };
  for (int i = 0; i < 5; ++i)
    EXPECT_FALSE(second(9));
  EXPECT_TRUE(second(9));
  const auto signal_time = now;
  // Continued intense typing for just under 20 minutes: nothing.
  while (now - signal_time < 1199s)
    EXPECT_FALSE(second(9));
  EXPECT_EQ(now - signal_time, 1199s);
  // 1200 whole seconds after the signal, with six intense seconds in the window, it may signal.
  EXPECT_TRUE(second(9));
}

TEST(Detector, after_the_cool_down_the_window_starts_empty) {
  Detector detector;
  Clock::time_point now{};
  for (int i = 0; i < 6; ++i)
    detector.record(9, now += 1s);
  // Quiet for the whole cool-down, then typing again: six fresh seconds are needed.
  now += 1300s;
  for (int i = 0; i < 5; ++i)
    EXPECT_FALSE(detector.record(9, now += 1s));
  EXPECT_TRUE(detector.record(9, now += 1s));
}

TEST(Detector, a_clock_standing_still_counts_as_no_time_passed) {
  Detector detector;
  const Clock::time_point now = Clock::time_point{} + 5000s;
  for (int i = 0; i < 6; ++i)
    detector.record(9, now);
  for (int i = 0; i < 12; ++i)
    EXPECT_FALSE(detector.record(9, now - 10s));
}

TEST(Sampler, feeds_differences_of_the_counter_and_treats_going_backwards_as_zero) {
  Sampler sampler(1000);
  Clock::time_point now{};
  // A counter reset in the middle would otherwise make a huge "busy" second.
  const std::vector<std::uint64_t> readings{1005, 1010, 3, 8, 13, 18};
  std::vector<bool> signals;
  for (const auto reading : readings)
    signals.push_back(sampler.sample(reading, now += 1s));
  EXPECT_EQ(signals, (std::vector<bool>{false, false, false, false, false, false}));
  // The zero second leaves the window short of 30 keys until it slides out.
  EXPECT_FALSE(sampler.sample(23, now += 1s));
  EXPECT_FALSE(sampler.sample(28, now += 1s));
  EXPECT_TRUE(sampler.sample(33, now += 1s));
}

struct PaceCase {
  const char* name;
  int key_interval_ms;
  int signals;
};

class SampledBurst : public testing::TestWithParam<PaceCase> {};

// Sixty keys in a row, read by the once-a-second sampler at every phase of its seconds against the
// typing: ten keys a second, and even half that pace, is one burst however the seconds fall; at
// 4.5 keys a second no six seconds hold 30 keys.
TEST_P(SampledBurst, sixty_keys_signal_whatever_the_phase_of_the_sampled_seconds) {
  static constexpr int kKeys = 60;
  // Keys are pressed at 500 ms, 500 ms + interval, ...; the counter holds those before `ms`.
  const auto pressed_before = [](int ms) {
    if (ms <= 500)
      return std::uint64_t{0};
    return static_cast<std::uint64_t>(
        std::min(kKeys, (ms - 500 - 1) / GetParam().key_interval_ms + 1));
  };
  for (int phase_ms = 0; phase_ms < 1000; phase_ms += 10) {
    Sampler sampler(pressed_before(phase_ms));
    int signals = 0;
    for (int second = 1; second <= 40; ++second) {
      const int now_ms = phase_ms + 1000 * second;
      if (sampler.sample(pressed_before(now_ms),
                         Clock::time_point{} + std::chrono::milliseconds(now_ms)))
        ++signals;
    }
    EXPECT_EQ(signals, GetParam().signals) << "phase " << phase_ms << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SampledBurst,
                         testing::Values(PaceCase{"ten_keys_a_second", 100, 1},
                                         PaceCase{"five_keys_a_second", 200, 1},
                                         PaceCase{"four_and_a_half_keys_a_second", 222, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sampler, without_a_counter_nothing_starts_and_nothing_fails) {
  ::purrlo::platform::FakeToolkit toolkit;
  EXPECT_TRUE(start_sampler(toolkit, nullptr).ok());
  EXPECT_TRUE(toolkit.events.empty());
}

}  // namespace
}  // namespace purrlo::desktop::typing_activity
