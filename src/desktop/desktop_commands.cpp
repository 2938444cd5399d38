#include "desktop/desktop_commands.h"

#include "bridge/bind.h"
#include "desktop/desktop_actions.h"
#include "desktop/dock_follow.h"
#include "desktop/docking.h"
#include "desktop/fullscreen.h"
#include "desktop/typing_activity/sampler.h"

namespace purrlo::desktop {

namespace {

struct Context {
  platform::Toolkit& toolkit;
  std::shared_ptr<DockState> dock;
  pet_window::MotionQueue& motions;
  LoginItemSettings login_item;
};

// Docking and follow steps move the window, so they wait for the motions queued before them.
template <class Step>
void after_motions(const Context& context, bridge::Responder respond, Step step) {
  context.motions.after_motions(
      [respond, step = std::move(step)] { bridge::respond_with(respond, step()); });
}

void dock_to_nearest(const Context& context, std::int32_t visual_width, std::int32_t visual_height,
                     bridge::Responder respond) {
  after_motions(context, std::move(respond), [context, visual_width, visual_height] {
    return dock_pet_to_nearest_window(
        context.toolkit, *context.dock, *window_source(), [] { return run_desktop_items_script(); },
        visual_width, visual_height);
  });
}

WindowDockResult current_dock(const Context& context) {
  return current_window_dock(*context.dock);
}

void release_dock(const Context& context) {
  release_window_dock(context.toolkit, *context.dock);
}

void follow(const Context& context, bridge::Responder respond) {
  after_motions(context, std::move(respond), [context] {
    return follow_docked_window(context.toolkit, *context.dock, *window_source());
  });
}

void patrol(const Context& context, bridge::Responder respond) {
  after_motions(context, std::move(respond), [context] {
    return patrol_docked_window(context.toolkit, *context.dock, *window_source());
  });
}

util::Result<bool> quiet_for_fullscreen(const Context& context) {
  return should_quiet_for_fullscreen(context.toolkit, *window_source());
}

void run_desktop_action(const Context& context, std::string action) {
  desktop_action(context.toolkit, action);
}

// The tray's check mark follows the login item whichever way it was switched.
util::Status autostart(const Context& context, bool enabled) {
  const auto environment = login_item_environment();
  auto switched =
      set_autostart(enabled, context.login_item, environment, context.toolkit.executable_path());
  context.toolkit.set_tray_item_checked(kAutostartItem,
                                        autostart_enabled(context.login_item, environment));
  return switched;
}

constexpr std::string_view kEvents[] = {typing_activity::kTypingIntenseEvent, kPetModeEvent,
                                        kPetEventEvent, kOpenLoginEvent, kAutostartChangedEvent};

}  // namespace

std::vector<bridge::CommandRow> commands(platform::Toolkit& toolkit,
                                         std::shared_ptr<DockState> dock,
                                         pet_window::MotionQueue& motions,
                                         LoginItemSettings login_item) {
  using bridge::command;
  using bridge::RunsOn;
  const Context context{toolkit, std::move(dock), motions, std::move(login_item)};
  return {
      command<&quiet_for_fullscreen>("should_quiet_for_fullscreen", RunsOn::Main, context),
      command<&dock_to_nearest>("dock_pet_to_nearest_window", RunsOn::Main, context, "visualWidth",
                                "visualHeight"),
      command<&current_dock>("current_window_dock", RunsOn::Main, context),
      command<&release_dock>("release_window_dock", RunsOn::Main, context),
      command<&follow>("follow_docked_window", RunsOn::Main, context),
      command<&patrol>("patrol_docked_window", RunsOn::Main, context),
      command<&run_desktop_action>("desktop_action", RunsOn::Main, context, "action"),
      command<&autostart>("set_autostart", RunsOn::Main, context, "enabled"),
  };
}

std::span<const std::string_view> events() {
  return kEvents;
}

}  // namespace purrlo::desktop
