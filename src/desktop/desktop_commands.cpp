#include "desktop/desktop_commands.h"

#include "desktop/dock_follow.h"
#include "desktop/docking.h"

namespace purrlo::desktop {

namespace {

template <class T>
util::Result<host::JsonText> as_json(util::Result<T> result) {
  if (!result)
    return std::move(result).take_error();
  return to_json(*result);
}

}  // namespace

void command_dock_pet_to_nearest_window(host::CommandContext& context, const host::Arguments& args,
                                        host::Responder respond) {
  respond(as_json(dock_pet_to_nearest_window(
      context.toolkit, *context.states.dock, *window_source(),
      [] { return run_desktop_items_script(); }, args.i32("visualWidth"),
      args.i32("visualHeight"))));
}

void command_current_window_dock(host::CommandContext& context, const host::Arguments&,
                                 host::Responder respond) {
  respond(util::Result<host::JsonText>(to_json(current_window_dock(*context.states.dock))));
}

void command_release_window_dock(host::CommandContext& context, const host::Arguments&,
                                 host::Responder respond) {
  release_window_dock(context.toolkit, *context.states.dock);
  respond(util::Status{});
}

void command_follow_docked_window(host::CommandContext& context, const host::Arguments&,
                                  host::Responder respond) {
  respond(as_json(follow_docked_window(context.toolkit, *context.states.dock, *window_source())));
}

void command_patrol_docked_window(host::CommandContext& context, const host::Arguments&,
                                  host::Responder respond) {
  respond(as_json(patrol_docked_window(context.toolkit, *context.states.dock, *window_source())));
}

}  // namespace purrlo::desktop
