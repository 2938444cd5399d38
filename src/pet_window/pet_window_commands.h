#pragma once

#include <vector>

#include "bridge/command.h"
#include "pet_window/motion_queue.h"
#include "platform/toolkit.h"

namespace purrlo::pet_window {

// resize_pet_window, animate_pet_window, set_always_on_top, throw_pet and drop_pet_to_desktop.
std::vector<bridge::CommandRow> commands(platform::Toolkit& toolkit, MotionQueue& motions);

}  // namespace purrlo::pet_window
