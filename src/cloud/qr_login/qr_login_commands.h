#pragma once

#include "host/command_table.h"

namespace purrlo::cloud {

// Command handlers of the QR login module. They run on workers: each may wait on the network for
// several seconds.
void command_start_qr_login(host::CommandContext& context, const host::Arguments& args,
                            host::Responder respond);
void command_poll_qr_login(host::CommandContext& context, const host::Arguments& args,
                           host::Responder respond);
void command_current_desktop_user(host::CommandContext& context, const host::Arguments& args,
                                  host::Responder respond);
void command_logout_desktop(host::CommandContext& context, const host::Arguments& args,
                            host::Responder respond);

}  // namespace purrlo::cloud
