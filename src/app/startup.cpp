#include "app/startup.h"

#include <mutex>
#include <thread>

#include "cloud/auth_state/auth_state.h"
#include "desktop/dock_state.h"
#include "pet_window/pet_window.h"

namespace purrlo::app {

using pet_window::kPetWindow;
using pet_window::position_bottom_right;
using pet_window::restore_window_position;
using pet_window::save_window_position;

std::vector<platform::WindowDefinition> window_table(const BuildSettings& settings) {
  const std::string product(settings.product_name);
  platform::WindowDefinition pet;
  pet.label = std::string(kPetWindow);
  pet.title = product;
  pet.page = "index.html";
  pet.size = {280, 280};
  pet.min_size = platform::Size{220, 220};
  pet.decorations = false;
  pet.transparent = true;
  pet.shadow = false;
  pet.always_on_top = true;
  pet.resizable = false;
  pet.skip_taskbar = true;
  pet.accept_first_mouse = true;
  pet.native_context_menu = false;

  platform::WindowDefinition chat;
  chat.label = kChatWindow;
  chat.title = product + " · 问问宠物";
  chat.page = "chat.html";
  chat.size = {430, 620};
  chat.min_size = platform::Size{360, 480};

  platform::WindowDefinition live;
  live.label = kLiveWindow;
  live.title = product + " · 看看宠物";
  live.page = "live.html";
  live.size = {820, 640};
  live.min_size = platform::Size{720, 560};

  return {pet, chat, live};
}

namespace {

void require(StartupEnvironment& environment, const util::Status& status, const char* what) {
  if (!status)
    environment.fatal(std::string(what) + ": " + status.error());
}

void hide_on_close(platform::Toolkit& toolkit, const std::string& label) {
  toolkit.set_window_handlers(label, {.moved = nullptr, .close_requested = [&toolkit, label] {
                                        (void)toolkit.hide(label);
                                        return false;
                                      }});
}

}  // namespace

void run_startup_sequence(StartupEnvironment& environment) {
  auto& toolkit = environment.toolkit;
  const auto& modules = environment.modules;
  const auto directories = toolkit.user_directories();

  // 1. The login file and the pack store live in the data directory.
  if (directories) {
    environment.states.auth->set_storage_dir(directories->data);
    if (modules.start_animation_server)
      modules.start_animation_server(directories->data / "pet-animations");
  }

  // 2. A second start knocks on this listener.
  if (environment.start_single_instance_listener)
    require(environment, environment.start_single_instance_listener(), "failed to spawn thread");

  // 3. Tray.
  if (modules.build_tray)
    require(environment, modules.build_tray(toolkit, environment.states), "tray");

  // 4, 5. The pet window follows the pointer, floats above other windows, on every workspace.
  if (!toolkit.has_window(kPetWindow)) {
    environment.fatal("main window must be configured");
    return;
  }
  require(environment, toolkit.set_accept_mouse_moved(kPetWindow, true), "mouse-moved events");
  require(environment, toolkit.set_always_on_top(kPetWindow, true), "always on top");
  require(environment, toolkit.set_visible_on_all_workspaces(kPetWindow, true), "all workspaces");

  // 6. Saved position, else the home corner. The file holds the place of a window of this size.
  pet_window::PetPlace* place = environment.place;
  if (place) {
    if (auto size = toolkit.outer_size(kPetWindow))
      place->set_rest_size(*size);
  }
  std::optional<std::filesystem::path> position_file;
  if (directories)
    position_file = directories->config / kPositionFileName;
  if (!position_file || !restore_window_position(toolkit, *position_file))
    require(environment, position_bottom_right(toolkit), "home position");

  // 7.
  require(environment, toolkit.show(kPetWindow), "show pet window");

  // 8. A pet never starts docked.
  if (directories && modules.clear_saved_dock_anchor)
    modules.clear_saved_dock_anchor(directories->config);
  {
    std::lock_guard lock(environment.states.dock->lock);
    environment.states.dock->anchor.reset();
  }

  // 9.
  if (modules.start_typing_detector)
    require(environment, modules.start_typing_detector(toolkit), "failed to spawn thread");

  // 10.
  if (modules.login_loader) {
    try {
      std::thread([&toolkit, loader = modules.login_loader, states = environment.states] {
        loader(toolkit, states);
      }).detach();
    } catch (const std::system_error&) {
      environment.fatal("failed to spawn thread");
    }
  }

  // 11. Moves are remembered; closing only hides.
  toolkit.set_window_handlers(kPetWindow,
                              {.moved =
                                   [&toolkit, position_file, place](platform::Point position) {
                                     if (!position_file)
                                       return;
                                     // Where the pet stands, not where a widened or pushed window
                                     // is.
                                     auto size = toolkit.outer_size(kPetWindow);
                                     auto current = toolkit.outer_position(kPetWindow);
                                     if (place && size && current)
                                       position = place->rest_position(*current, *size);
                                     save_window_position(*position_file, position.x, position.y);
                                   },
                               .close_requested =
                                   [&toolkit] {
                                     (void)toolkit.hide(kPetWindow);
                                     return false;
                                   }});

  // 12.
  for (const char* label : {kLiveWindow, kChatWindow}) {
    if (!toolkit.has_window(label))
      continue;
    require(environment, toolkit.hide(label), "hide window");
    hide_on_close(toolkit, label);
  }
}

}  // namespace purrlo::app
