#pragma once

#include <memory>
#include <vector>

#include "bridge/command.h"

namespace purrlo::cloud {

class AuthState;

// start_qr_login, poll_qr_login, current_desktop_user and logout_desktop. They run on workers:
// each may wait on the network for several seconds.
std::vector<bridge::CommandRow> qr_login_commands(std::shared_ptr<AuthState> auth);

}  // namespace purrlo::cloud
