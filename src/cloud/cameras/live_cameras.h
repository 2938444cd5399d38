#pragma once

// The user's pet cameras on the media host: the list with snapshots, and one camera's playback
// address. Every address handed to the live window is https on the media host.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "cloud/http.h"
#include "util/result.h"

namespace purrlo::cloud {

class AuthState;

struct LiveCameraItem {
  std::string camera_id;
  std::string camera_name;
  bool online = false;
  std::string snapshot_url;
  friend bool operator==(const LiveCameraItem&, const LiveCameraItem&) = default;
};

struct LivePlaybackResponse {
  std::string hls_url;
  std::string snapshot_url;
  friend bool operator==(const LivePlaybackResponse&, const LivePlaybackResponse&) = default;
};

void to_json(nlohmann::ordered_json& json, const LiveCameraItem& camera);
void to_json(nlohmann::ordered_json& json, const LivePlaybackResponse& playback);

// Non-empty, and only hexadecimal digits and "-": an id that can never leave its path segment.
bool is_valid_camera_id(std::string_view camera_id);

// Tests shorten the client's limit; the commands use the media client.
struct CameraOptions {
  http::ClientSettings client = http::media_client_settings();
};

util::Result<std::vector<LiveCameraItem>> list_live_cameras(AuthState& auth,
                                                            const CameraOptions& options = {});
util::Result<LivePlaybackResponse> get_live_camera_playback(AuthState& auth,
                                                            const std::string& camera_id,
                                                            const CameraOptions& options = {});

}  // namespace purrlo::cloud
