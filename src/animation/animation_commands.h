#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "bridge/command.h"
#include "platform/toolkit.h"

namespace purrlo::cloud {
class AuthState;
}

namespace purrlo::animation {

// load_cached_custom_pet_animations, load_custom_pet_animation_frames, sync_custom_pet_animations
// and record_pet_video_diagnostic.
std::vector<bridge::CommandRow> commands(platform::Toolkit& toolkit,
                                         std::shared_ptr<const cloud::AuthState> auth);

// "custom-animation-progress" and "custom-animation-ready".
std::span<const std::string_view> events();

}  // namespace purrlo::animation
