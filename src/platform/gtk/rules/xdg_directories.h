#pragma once

#include <filesystem>
#include <string_view>

#include "platform/toolkit.h"

namespace purrlo::platform {

// The per-user base folders as the desktop names them ($XDG_DATA_HOME and its kin, already
// defaulted by the toolkit).
struct XdgBaseDirectories {
  std::filesystem::path data_home;
  std::filesystem::path config_home;
  std::filesystem::path cache_home;
};

// <base>/<application id> for data, configuration and cache; logs live in <data>/logs. A base that
// is empty or relative is unusable (the XDG rule ignores relative values), and so is an application
// id that could leave its base folder.
Result<UserDirectories> xdg_user_directories(const XdgBaseDirectories& bases,
                                             std::string_view application_id);

}  // namespace purrlo::platform
