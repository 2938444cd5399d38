#pragma once

// The tray icon and its menu, built once by the start-up sequence.

#include <functional>
#include <string>
#include <string_view>

#include "app/managed_states.h"
#include "desktop/autostart.h"
#include "platform/toolkit.h"
#include "util/result.h"

namespace purrlo::app {

// The tray's icon, title, tooltip and menu; the start-at-login item shows `autostart` checked.
platform::TrayDefinition tray_definition(std::string icon_png, bool autostart);

// The tray menu's handler. `signed_in` tells whether a login token is held. The start-at-login
// item switches the login item over and then shows what is on disk, so a failed switch shows the
// old state.
void handle_tray_menu_item(platform::Toolkit& toolkit, std::string_view item_id,
                           const std::function<bool()>& signed_in,
                           const desktop::LoginItemSettings& login_item);

// What the tray's menu and icon do: the menu items of the desktop actions, with the login state
// for "simulate_all"; a left-button release toggles the pet window.
platform::TrayHandlers tray_handlers(platform::Toolkit& toolkit, const ManagedStates& states);

// The login item of this build: the platform's kind, named by the application identifier.
desktop::LoginItemSettings login_item_settings();

// Creates the tray with the application icon (PNG bytes).
util::Status build_tray(platform::Toolkit& toolkit, const ManagedStates& states,
                        std::string icon_png);

}  // namespace purrlo::app
