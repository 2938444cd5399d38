#pragma once

#include <vector>

#include "bridge/command.h"
#include "platform/toolkit.h"

namespace purrlo::animation {

// load_cached_custom_pet_animations, load_custom_pet_animation_frames and
// record_pet_video_diagnostic.
std::vector<bridge::CommandRow> commands(platform::Toolkit& toolkit);

}  // namespace purrlo::animation
