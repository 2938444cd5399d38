#include "cloud/cameras/live_cameras.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "cloud/auth_state/auth_state.h"
#include "cloud/endpoints.h"
#include "cloud/envelope.h"
#include "cloud/service_call.h"
#include "util/utf8.h"

namespace purrlo::cloud {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kNotSignedIn = "请先扫码登录";
constexpr const char* kUnreachable = "无法连接视频服务";
constexpr const char* kLoginUnverified = "视频服务暂时无法验证登录，请稍后重试";

struct ServerCameraItem {
  std::string camera_id;
  std::string camera_name;
  bool online = false;
  std::string snapshot_url;
};

std::optional<ServerCameraItem> read_camera(const json& item) {
  if (!item.is_object())
    return std::nullopt;
  ServerCameraItem camera;
  const auto id = required_string(item, "camera_id");
  const auto name = required_string(item, "camera_name");
  const auto snapshot = required_string(item, "snapshot_url");
  const auto online = item.find("online");
  if (!id || !name || !snapshot || online == item.end() || !online->is_boolean())
    return std::nullopt;
  return ServerCameraItem{*id, *name, online->get<bool>(), *snapshot};
}

// GETs a media host path and answers the body of a 2xx response. A 401 does not sign the user
// out: the media host may lag behind a fresh sign-in.
util::Result<std::string> media_get(AuthState& auth, const std::string& path,
                                    const CameraOptions& options, const char* status_prefix,
                                    const char* malformed) {
  const auto token = auth.get();
  if (!token)
    return util::fail(kNotSignedIn);
  auto request =
      http::Request::get(media_origin() + path).bearer(std::string(util::trim_white_space(*token)));
  auto answer = call_service({.client = options.client,
                              .request = std::move(request),
                              .texts = {.unreachable = kUnreachable,
                                        .bad_status = std::string(status_prefix) + "{code}",
                                        .unreadable = malformed},
                              .status_texts = {{401, kLoginUnverified}}});
  if (!answer)
    return std::move(answer).take_error();
  return std::move(answer->body);
}

}  // namespace

void to_json(ordered_json& json, const LiveCameraItem& camera) {
  json = ordered_json::object();
  json["cameraId"] = camera.camera_id;
  json["cameraName"] = camera.camera_name;
  json["online"] = camera.online;
  json["snapshotUrl"] = camera.snapshot_url;
}

void to_json(ordered_json& json, const LivePlaybackResponse& playback) {
  json = ordered_json::object();
  json["hlsUrl"] = playback.hls_url;
  json["snapshotUrl"] = playback.snapshot_url;
}

bool is_valid_camera_id(std::string_view camera_id) {
  if (camera_id.empty())
    return false;
  for (const char c : camera_id) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-')
      return false;
  }
  return true;
}

util::Result<std::vector<LiveCameraItem>> list_live_cameras(AuthState& auth,
                                                            const CameraOptions& options) {
  constexpr const char* kMalformed = "摄像头数据格式错误";
  auto body = media_get(auth, "/api/app/cameras", options, "摄像头服务返回：", kMalformed);
  if (!body)
    return std::move(body).take_error();
  auto answer = parse_json(*body);
  if (!answer || !answer->is_array())
    return util::fail(kMalformed);
  std::vector<ServerCameraItem> items;
  for (const auto& element : *answer) {
    auto item = read_camera(element);
    if (!item)
      return util::fail(kMalformed);
    items.push_back(std::move(*item));
  }
  std::vector<LiveCameraItem> cameras;
  for (auto& item : items) {
    auto snapshot = absolute_media_url(item.snapshot_url);
    if (!snapshot)
      return std::move(snapshot).take_error();
    cameras.push_back({std::move(item.camera_id), std::move(item.camera_name), item.online,
                       std::move(*snapshot)});
  }
  return cameras;
}

util::Result<LivePlaybackResponse> get_live_camera_playback(AuthState& auth,
                                                            const std::string& camera_id,
                                                            const CameraOptions& options) {
  constexpr const char* kMalformed = "播放数据格式错误";
  if (!is_valid_camera_id(camera_id))
    return util::fail("摄像头标识无效");
  auto body = media_get(auth, "/api/app/cameras/" + camera_id + "/playback", options,
                        "播放服务返回：", kMalformed);
  if (!body)
    return std::move(body).take_error();
  auto answer = parse_json(*body);
  if (!answer || !answer->is_object())
    return util::fail(kMalformed);
  const auto fallback = answer->find("fallback");
  if (fallback == answer->end() || !fallback->is_object())
    return util::fail(kMalformed);
  const auto stream = required_string(*fallback, "url");
  const auto snapshot = required_string(*answer, "snapshot_url");
  if (!stream || !snapshot)
    return util::fail(kMalformed);
  auto hls_url = absolute_media_url(*stream);
  if (!hls_url)
    return std::move(hls_url).take_error();
  auto snapshot_url = absolute_media_url(*snapshot);
  if (!snapshot_url)
    return std::move(snapshot_url).take_error();
  return LivePlaybackResponse{std::move(*hls_url), std::move(*snapshot_url)};
}

}  // namespace purrlo::cloud
