#pragma once

// What a pack sync tells the pages while it works: "custom-animation-progress" events.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace purrlo::platform {
class Toolkit;
}

namespace purrlo::animation {

inline constexpr std::string_view kCustomAnimationProgressEvent = "custom-animation-progress";

inline constexpr std::string_view kStageDownloading = "downloading";
inline constexpr std::string_view kStageExtracting = "extracting";
inline constexpr std::string_view kStageReady = "ready";
inline constexpr std::string_view kStageFailed = "failed";

struct CustomAnimationProgress {
  std::string pet_identity_id;
  std::string stage;
  std::uint8_t percent = 0;
  std::uint64_t received_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::string message;
  friend bool operator==(const CustomAnimationProgress&, const CustomAnimationProgress&) = default;
};

// {"petIdentityId", "stage", "percent", "receivedBytes", "totalBytes", "message"}, in that order.
void to_json(nlohmann::ordered_json& json, const CustomAnimationProgress& progress);

// Where progress goes; the command sends it to every page.
using ProgressSink = std::function<void(const CustomAnimationProgress&)>;

// Sends one "custom-animation-progress" event to every page; a failure to send is ignored.
void emit_animation_progress(platform::Toolkit& toolkit, std::string_view pet_identity_id,
                             std::string_view stage, std::uint8_t percent,
                             std::uint64_t received_bytes, std::uint64_t total_bytes,
                             std::string_view message);

// A sink that emits through the toolkit.
ProgressSink toolkit_progress_sink(platform::Toolkit& toolkit);

// received × 100 / total (the product saturating at the largest 64-bit value), at most 100, and 0
// when the total is 0.
std::uint8_t download_percent(std::uint64_t received, std::uint64_t total);

}  // namespace purrlo::animation
