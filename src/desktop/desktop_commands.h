#pragma once

// The docking, follow and patrol commands, on the window list and desktop icons of this process.

#include "host/command_table.h"

namespace purrlo::desktop {

void command_dock_pet_to_nearest_window(host::CommandContext& context, const host::Arguments& args,
                                        host::Responder respond);
void command_current_window_dock(host::CommandContext& context, const host::Arguments& args,
                                 host::Responder respond);
void command_release_window_dock(host::CommandContext& context, const host::Arguments& args,
                                 host::Responder respond);
void command_follow_docked_window(host::CommandContext& context, const host::Arguments& args,
                                  host::Responder respond);
void command_patrol_docked_window(host::CommandContext& context, const host::Arguments& args,
                                  host::Responder respond);

}  // namespace purrlo::desktop
