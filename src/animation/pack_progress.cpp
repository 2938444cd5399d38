/*
 * Turns pack progress into JSON text and emits it as an event through the toolkit. A sink made
 * here forwards each record to emit_animation_progress, which builds its own copy and serialises
 * it; download_percent is a separate calculation that touches no shared state.
 */
#include "animation/pack_progress.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/toolkit.h"
#include "util/json_text.h"

namespace purrlo::animation {

// nlohmann::json finds this by argument-dependent lookup, so it must stay in the namespace of
// CustomAnimationProgress.
void to_json(nlohmann::ordered_json& json, const CustomAnimationProgress& progress) {
  json = nlohmann::ordered_json{
      {"petIdentityId", progress.pet_identity_id}, {"stage", progress.stage},
      {"percent", progress.percent},               {"receivedBytes", progress.received_bytes},
      {"totalBytes", progress.total_bytes},        {"message", progress.message},
  };
}

void emit_animation_progress(platform::Toolkit& toolkit, std::string_view pet_identity_id,
                             std::string_view stage, std::uint8_t percent,
                             std::uint64_t received_bytes, std::uint64_t total_bytes,
                             std::string_view message) {
  const CustomAnimationProgress progress{std::string(pet_identity_id), std::string(stage),
                                         percent,
                                         received_bytes,
                                         total_bytes,
                                         std::string(message)};
  toolkit.emit(kCustomAnimationProgressEvent, util::to_json_text(nlohmann::ordered_json(progress)));
}

// The sink holds a reference, so the toolkit must outlive every copy of it.
ProgressSink toolkit_progress_sink(platform::Toolkit& toolkit) {
  return [&toolkit](const CustomAnimationProgress& progress) {
    emit_animation_progress(toolkit, progress.pet_identity_id, progress.stage, progress.percent,
                            progress.received_bytes, progress.total_bytes, progress.message);
  };
}

std::uint8_t download_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0)
    return 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // 50 of 200 gives 5000 / 200 = 25, and 300 of 200 gives 150, cut to 100. The cut comes before
  // the narrowing cast, which would otherwise wrap large values.
  const std::uint64_t scaled = received > kMax / 100 ? kMax : received * 100;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(scaled / total, 100));
}

}  // namespace purrlo::animation
