/*
 * Derives the application's data, configuration, cache and log folders from the user's base
 * folders, or fails with a message; it creates nothing on disk.
 */
#include "platform/gtk/rules/xdg_directories.h"

namespace purrlo::platform {

Result<UserDirectories> xdg_user_directories(const XdgBaseDirectories& bases,
                                             std::string_view application_id) {
  // The id must be one plain path component: a slash or ".." would lead elsewhere, "." would be
  // the base itself, and a NUL would cut the path short in system calls.
  if (application_id.empty() || application_id == "." || application_id == ".." ||
      application_id.find('/') != std::string_view::npos ||
      application_id.find('\0') != std::string_view::npos)
    return util::fail("invalid application identifier: " + std::string(application_id));
  for (const auto* base : {&bases.data_home, &bases.config_home, &bases.cache_home}) {
    if (base->empty() || !base->is_absolute())
      return util::fail("no usable home directory (" + base->string() + ")");
  }
  UserDirectories directories;
  directories.data = bases.data_home / application_id;
  directories.config = bases.config_home / application_id;
  directories.cache = bases.cache_home / application_id;
  directories.log = directories.data / "logs";
  return directories;
}

}  // namespace purrlo::platform
