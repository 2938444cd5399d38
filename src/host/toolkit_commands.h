#pragma once

#include "host/command_table.h"

namespace purrlo::host {

// The window and application operations the pages' bridge module offers besides the commands.
// Each acts on the calling window.
void command_app_version(CommandContext& context, const Arguments& args, Responder respond);
void command_window_outer_position(CommandContext& context, const Arguments& args,
                                   Responder respond);
void command_window_scale_factor(CommandContext& context, const Arguments& args, Responder respond);
void command_window_start_dragging(CommandContext& context, const Arguments& args,
                                   Responder respond);
void command_window_hide(CommandContext& context, const Arguments& args, Responder respond);
void command_window_set_title(CommandContext& context, const Arguments& args, Responder respond);
// extensions: comma-separated, without dots. Answers the chosen path or null.
void command_open_file_dialog(CommandContext& context, const Arguments& args, Responder respond);

}  // namespace purrlo::host
