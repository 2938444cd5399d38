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

  // The login file and the pack store live in the data directory; the animation server serves the
  // store, so it starts once the store's place is known.
  if (directories) {
    environment.states.auth->set_storage_dir(directories->data);
    if (modules.start_animation_server)
      modules.start_animation_server(directories->data / "pet-animations");
  }

  // A second start knocks on this listener and shows this pet instead of starting another.
  if (environment.start_single_instance_listener)
    require(environment, environment.start_single_instance_listener(), "failed to spawn thread");

  // The tray early: without it the user has no way to quit a pet they cannot see.
  if (modules.build_tray)
    require(environment, modules.build_tray(toolkit, environment.states), "tray");

  // The pet window follows the pointer, floats above other windows, on every workspace.
  if (!toolkit.has_window(kPetWindow)) {
    environment.fatal("main window must be configured");
    return;
  }
  require(environment, toolkit.set_accept_mouse_moved(kPetWindow, true), "mouse-moved events");
  require(environment, toolkit.set_always_on_top(kPetWindow, true), "always on top");
  require(environment, toolkit.set_visible_on_all_workspaces(kPetWindow, true), "all workspaces");

  // Saved position, else the home corner. The file holds the place of a window of this size.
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

  // Shown only now, in its place and with its window rules set.
  require(environment, toolkit.show(kPetWindow), "show pet window");

  // A pet never starts docked: the window it sat on may be gone.
  if (directories && modules.clear_saved_dock_anchor)
    modules.clear_saved_dock_anchor(directories->config);
  {
    std::lock_guard lock(environment.states.dock->lock);
    environment.states.dock->anchor.reset();
  }

  // Typing hard makes the pet react; the sampler runs on a thread of its own.
  if (modules.start_typing_detector)
    require(environment, modules.start_typing_detector(toolkit), "failed to spawn thread");

  // Reading the saved login and the ready notices may wait on the network: off the event loop.
  if (modules.login_loader) {
    try {
      std::thread([&toolkit, loader = modules.login_loader, states = environment.states] {
        loader(toolkit, states);
      }).detach();
    } catch (const std::system_error&) {
      environment.fatal("failed to spawn thread");
    }
  }

  // Moves are remembered; closing only hides.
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

  // The chat and live windows exist from the start (so they open at once) but stay hidden until
  // asked for; closing them only hides them.
  for (const char* label : {kLiveWindow, kChatWindow}) {
    if (!toolkit.has_window(label))
      continue;
    require(environment, toolkit.hide(label), "hide window");
    hide_on_close(toolkit, label);
  }
}

}  // namespace purrlo::app
