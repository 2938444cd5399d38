#pragma once

#include <memory>
#include <vector>

#include "bridge/command.h"

namespace purrlo::cloud {

class AuthState;

// list_live_cameras and get_live_camera_playback. They run on workers: each may wait on the media
// host for up to its time limit, which must not freeze the pet.
std::vector<bridge::CommandRow> camera_commands(std::shared_ptr<AuthState> auth);

}  // namespace purrlo::cloud
