#include "app/tray.h"

#include "app/build_settings.h"
#include "cloud/auth_state/auth_state.h"
#include "desktop/desktop_actions.h"
#include "pet_window/pet_window.h"

namespace purrlo::app {

desktop::LoginItemSettings login_item_settings() {
  const auto& settings = build_settings();
  return {desktop::native_login_item_kind(), std::string(settings.application_id),
          std::string(settings.product_name)};
}

platform::TrayHandlers tray_handlers(platform::Toolkit& toolkit, const ManagedStates& states) {
  return {
      .menu_item =
          [&toolkit, auth = states.auth](std::string_view item_id) {
            desktop::handle_tray_menu_item(
                toolkit, item_id, [&auth] { return auth->get().has_value(); },
                login_item_settings());
          },
      .left_click_released = [&toolkit] { pet_window::toggle_window(toolkit); },
  };
}

util::Status build_tray(platform::Toolkit& toolkit, const ManagedStates& states,
                        std::string icon_png) {
  const bool autostart =
      desktop::autostart_enabled(login_item_settings(), desktop::login_item_environment());
  return toolkit.create_tray(desktop::tray_definition(std::move(icon_png), autostart),
                             tray_handlers(toolkit, states));
}

}  // namespace purrlo::app
