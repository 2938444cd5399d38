#pragma once

// Starting at login: a per-user LaunchAgent property list on macOS, an XDG autostart entry on
// Linux. Both writers are plain file code, so every platform tests both.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace purrlo::desktop {

inline constexpr const char* kNoHomeMessage = "无法确定用户目录";

enum class LoginItemKind { LaunchAgent, XdgAutostart };

// The login item of this build's platform.
LoginItemKind native_login_item_kind();

// The property list's exact bytes (no newline after the last line).
std::string launch_agent_plist(std::string_view application_id, std::string_view executable_path);

// One argument of an Exec line, quoted by the Desktop Entry rules when it needs quoting and then
// escaped as a string value.
std::string desktop_entry_exec_argument(std::string_view argument);
// The autostart entry's bytes.
std::string xdg_autostart_entry(std::string_view product_name, std::string_view executable_path);

struct LoginItemEnvironment {
  std::optional<std::filesystem::path> home;             // HOME
  std::optional<std::filesystem::path> xdg_config_home;  // XDG_CONFIG_HOME, when set and absolute
};

// The process's HOME and XDG_CONFIG_HOME.
LoginItemEnvironment login_item_environment();

// Where the login item lives. Fails with "无法确定用户目录" without a home directory.
util::Result<std::filesystem::path> login_item_path(LoginItemKind kind,
                                                    const LoginItemEnvironment& environment,
                                                    std::string_view application_id);

struct LoginItemSettings {
  LoginItemKind kind = LoginItemKind::XdgAutostart;
  std::string application_id;
  std::string product_name;
};

// Writes (replacing) or removes the login item. Removing one that is not there succeeds.
util::Status set_autostart(bool enabled, const LoginItemSettings& settings,
                           const LoginItemEnvironment& environment,
                           const util::Result<std::filesystem::path>& executable);

// Whether the login item is there now: the file is its only state.
bool autostart_enabled(const LoginItemSettings& settings, const LoginItemEnvironment& environment);

}  // namespace purrlo::desktop
