#pragma once

// Every feature's commands joined into the one table the dispatcher routes by, and every event
// the host sends.

#include <string_view>
#include <vector>

#include "app/build_settings.h"
#include "app/managed_states.h"
#include "bridge/command.h"
#include "pet_window/motion_queue.h"
#include "platform/toolkit.h"

namespace purrlo::app {

// `settings`: the build settings in force (a test build may have replaced some of them).
std::vector<bridge::CommandRow> command_rows(platform::Toolkit& toolkit,
                                             const ManagedStates& states,
                                             pet_window::MotionQueue& motions,
                                             const BuildSettings& settings = build_settings());

std::vector<std::string_view> event_names();

}  // namespace purrlo::app
