#pragma once

// Bringing a pet's custom animation pack up to date with the service: read the manifest, install
// missing actions from their bundles or the whole pack from one frame archive, and answer the
// pack as a set. Progress goes to every page as "custom-animation-progress" events.

#include <cstddef>
#include <optional>
#include <string_view>

#include "animation/pack_store.h"
#include "util/result.h"

namespace purrlo::platform {
class Toolkit;
}
namespace purrlo::cloud {
class AuthState;
}

namespace purrlo::animation {

inline constexpr const char* kServiceUnreachableMessage = "无法连接动画服务";
inline constexpr const char* kManifestMalformedMessage = "专属动画清单格式错误";
inline constexpr const char* kManifestVersionMissingMessage = "专属动画版本缺失";
inline constexpr const char* kFrameArchiveUrlMissingMessage = "PNG 帧地址缺失";
inline constexpr const char* kFrameArchiveHashMissingMessage = "PNG 帧校验值缺失";
inline constexpr const char* kFrameArchiveMismatchMessage = "PNG 帧压缩包校验失败";
inline constexpr const char* kFrameArchivePathInvalidMessage = "PNG 帧压缩包路径无效";

// The pack as the service has it now: a set, nothing (no pack, or not ready), or an error text.
util::Result<std::optional<CustomAnimationSet>> sync_custom_animations_remote(
    platform::Toolkit& toolkit, const cloud::AuthState& auth, std::string_view pet_identity_id);

// How many syncs of a pet wait for the one running now. Syncs of one pet run one after another.
std::size_t syncs_waiting_for(std::string_view pet_identity_id);

// The command's body: the remote answer, else the installed pack. An error with no installed pack
// is sent as a "failed" event before it is answered.
util::Result<std::optional<CustomAnimationSet>> sync_custom_animations(
    platform::Toolkit& toolkit, const cloud::AuthState& auth, std::string_view pet_identity_id);

}  // namespace purrlo::animation
