#pragma once

// The docking, follow, patrol and fullscreen commands, on the window list and desktop icons of
// this process; the desktop actions and the login item; and the events the desktop sends.

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "bridge/command.h"
#include "desktop/autostart.h"
#include "desktop/dock_state.h"
#include "pet_window/motion_queue.h"
#include "platform/toolkit.h"

namespace purrlo::desktop {

std::vector<bridge::CommandRow> commands(platform::Toolkit& toolkit,
                                         std::shared_ptr<DockState> dock,
                                         pet_window::MotionQueue& motions,
                                         LoginItemSettings login_item);
std::span<const std::string_view> events();

}  // namespace purrlo::desktop
