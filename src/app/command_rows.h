#pragma once

// Every feature's commands joined into the one table the dispatcher routes by, and every event
// the host sends.

#include <string_view>
#include <vector>

#include "app/managed_states.h"
#include "bridge/command.h"
#include "pet_window/motion_queue.h"
#include "platform/toolkit.h"

namespace purrlo::app {

std::vector<bridge::CommandRow> command_rows(platform::Toolkit& toolkit,
                                             const ManagedStates& states,
                                             pet_window::MotionQueue& motions);

std::vector<std::string_view> event_names();

}  // namespace purrlo::app
