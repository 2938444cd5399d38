#include "desktop/typing_activity/sampler.h"

#include <system_error>
#include <thread>

namespace purrlo::desktop::typing_activity {

bool Sampler::sample(std::uint64_t reading, std::chrono::steady_clock::time_point now) {
  const std::uint64_t count = reading >= previous_ ? reading - previous_ : 0;
  previous_ = reading;
  return detector_.record(count, now);
}

util::Status start_sampler(platform::Toolkit& toolkit,
                           std::shared_ptr<platform::KeyCounter> counter) {
  if (!counter)
    return {};
  try {
    std::thread([&toolkit, counter] {
      Sampler sampler(counter->key_downs());
      while (true) {
        std::this_thread::sleep_for(kSamplingPeriod);
        if (sampler.sample(counter->key_downs(), std::chrono::steady_clock::now()))
          toolkit.emit(kTypingIntenseEvent, "null");
      }
    }).detach();
  } catch (const std::system_error&) {
    return util::fail("failed to spawn thread");
  }
  return {};
}

}  // namespace purrlo::desktop::typing_activity
