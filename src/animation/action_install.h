#pragma once

// Installing one action of a custom pack from its own archive (an action bundle): resumable
// download to downloads/<action>.zip.part, check against the announced SHA-256, unpack into
// installing/<action>, and swap it in as frames/<action> so a reader never sees half an action.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "animation/pack_progress.h"
#include "util/result.h"

namespace purrlo::cloud::http {
class Client;
}

namespace purrlo::animation {

inline constexpr const char* kActionUrlMissingMessage = "动作下载地址缺失";
inline constexpr const char* kActionHashMissingMessage = "动作校验值缺失";
inline constexpr const char* kActionResumeMismatchMessage = "动作断点位置不匹配，请稍后重试";
inline constexpr const char* kArchivePathInvalidMessage = "动作包路径无效";

// What a manifest announces for one archive.
struct ArchiveDescription {
  std::string url;
  std::string sha256;
  std::uint64_t size_bytes = 0;
};

// "sizeBytes": a non-negative integer; missing, negative, fractional or non-numeric counts as 0.
std::uint64_t announced_size(const nlohmann::json& description);

// Whether an entry's parts follow the bundle layout frames/<action>/<name>.png.
bool follows_bundle_layout(const std::vector<std::string_view>& parts, std::string_view action);

struct ActionInstall {
  const cloud::http::Client& client;
  std::string token;
  std::string pet_identity_id;
  std::filesystem::path version_folder;
  ProgressSink progress;
};

util::Status download_and_install_action(const ActionInstall& install, std::string_view action,
                                         const nlohmann::json& bundle);

}  // namespace purrlo::animation
