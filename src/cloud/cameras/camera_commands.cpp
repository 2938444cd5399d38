#include "cloud/cameras/camera_commands.h"

#include <string>

#include "bridge/bind.h"
#include "cloud/auth_state/auth_state.h"
#include "cloud/cameras/live_cameras.h"

namespace purrlo::cloud {

namespace {

struct Context {
  std::shared_ptr<AuthState> auth;
};

util::Result<std::vector<LiveCameraItem>> list(const Context& context) {
  return list_live_cameras(*context.auth);
}

util::Result<LivePlaybackResponse> playback(const Context& context, std::string camera_id) {
  return get_live_camera_playback(*context.auth, camera_id);
}

}  // namespace

std::vector<bridge::CommandRow> camera_commands(std::shared_ptr<AuthState> auth) {
  using bridge::command;
  using bridge::RunsOn;
  const Context context{std::move(auth)};
  return {
      command<&list>("list_live_cameras", RunsOn::Worker, context),
      command<&playback>("get_live_camera_playback", RunsOn::Worker, context, "cameraId"),
  };
}

}  // namespace purrlo::cloud
