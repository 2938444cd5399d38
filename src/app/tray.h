#pragma once

// The tray icon and its menu, built once by the start-up sequence.

#include <string>

#include "app/managed_states.h"
#include "desktop/autostart.h"
#include "platform/toolkit.h"
#include "util/result.h"

namespace purrlo::app {

// What the tray's menu and icon do: the menu items of the desktop actions, with the login state
// for "simulate_all"; a left-button release toggles the pet window.
platform::TrayHandlers tray_handlers(platform::Toolkit& toolkit, const ManagedStates& states);

// The login item of this build: the platform's kind, named by the application identifier.
desktop::LoginItemSettings login_item_settings();

// Creates the tray with the application icon (PNG bytes).
util::Status build_tray(platform::Toolkit& toolkit, const ManagedStates& states,
                        std::string icon_png);

}  // namespace purrlo::app
