#include "app/tray.h"

#include "cloud/auth_state/auth_state.h"
#include "desktop/desktop_actions.h"
#include "pet_window/pet_window.h"

namespace purrlo::app {

platform::TrayHandlers tray_handlers(platform::Toolkit& toolkit, const ManagedStates& states) {
  return {
      .menu_item =
          [&toolkit, auth = states.auth](std::string_view item_id) {
            desktop::handle_tray_menu_item(toolkit, item_id,
                                           [&auth] { return auth->get().has_value(); });
          },
      .left_click_released = [&toolkit] { pet_window::toggle_window(toolkit); },
  };
}

util::Status build_tray(platform::Toolkit& toolkit, const ManagedStates& states,
                        std::string icon_png) {
  return toolkit.create_tray(desktop::tray_definition(std::move(icon_png)),
                             tray_handlers(toolkit, states));
}

}  // namespace purrlo::app
