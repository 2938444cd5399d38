#include "app/tray.h"

#include <nlohmann/json.hpp>

#include "app/build_settings.h"
#include "cloud/auth_state/auth_state.h"
#include "desktop/autostart.h"
#include "desktop/desktop_actions.h"
#include "pet_window/pet_window.h"
#include "util/json_text.h"

namespace purrlo::app {

platform::TrayDefinition tray_definition(std::string icon_png, bool autostart) {
  return {
      .icon_png = std::move(icon_png),
      .title = "Purrlo",
      .tooltip = "Purrlo",
      .items =
          {
              {"show_hide", "显示/隐藏桌宠"},
              {"", ""},
              {"simulate_all", "测试全部事件（临时）"},
              {"", ""},
              {"reset_position", "移到右下角"},
              {std::string(desktop::kAutostartItem), "开机自动启动", autostart},
              {"quit", "退出"},
          },
  };
}

void handle_tray_menu_item(platform::Toolkit& toolkit, std::string_view item_id,
                           const std::function<bool()>& signed_in,
                           const desktop::LoginItemSettings& login_item) {
  if (item_id == "show_hide") {
    pet_window::toggle_window(toolkit);
  } else if (item_id == "reset_position") {
    desktop::desktop_action(toolkit, "reset_position");
  } else if (item_id == "simulate_all") {
    if (signed_in && signed_in()) {
      desktop::desktop_action(toolkit, "simulate_all");
      return;
    }
    // Signed out, the pet window asks for the QR login instead.
    if (toolkit.has_window(pet_window::kPetWindow)) {
      (void)toolkit.show(pet_window::kPetWindow);
      (void)toolkit.focus(pet_window::kPetWindow);
    }
    toolkit.emit(desktop::kOpenLoginEvent, "null");
  } else if (item_id == desktop::kAutostartItem) {
    const auto environment = desktop::login_item_environment();
    (void)desktop::set_autostart(!desktop::autostart_enabled(login_item, environment), login_item,
                                 environment, toolkit.executable_path());
    // What is on disk now, also after a failed switch: the pages' setting would otherwise write
    // its old value back at the next apply.
    const bool enabled = desktop::autostart_enabled(login_item, environment);
    toolkit.set_tray_item_checked(desktop::kAutostartItem, enabled);
    toolkit.emit(desktop::kAutostartChangedEvent,
                 util::to_json_text(nlohmann::json{{"enabled", enabled}}));
  } else if (item_id == "quit") {
    desktop::desktop_action(toolkit, "quit");
  }
}

desktop::LoginItemSettings login_item_settings() {
  const auto& settings = build_settings();
  return {desktop::native_login_item_kind(), std::string(settings.application_id),
          std::string(settings.product_name)};
}

platform::TrayHandlers tray_handlers(platform::Toolkit& toolkit, const ManagedStates& states) {
  return {
      .menu_item =
          [&toolkit, auth = states.auth](std::string_view item_id) {
            handle_tray_menu_item(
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
  return toolkit.create_tray(tray_definition(std::move(icon_png), autostart),
                             tray_handlers(toolkit, states));
}

}  // namespace purrlo::app
