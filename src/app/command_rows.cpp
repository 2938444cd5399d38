#include "app/command_rows.h"

#include <cstdlib>

#include "animation/animation_commands.h"
#include "app/build_settings.h"
#include "app/secondary_windows.h"
#include "app/toolkit_commands.h"
#include "app/tray.h"
#include "cloud/ai_chat/ai_chat_commands.h"
#include "cloud/cameras/camera_commands.h"
#include "cloud/evidence_media/evidence_media_commands.h"
#include "cloud/qr_login/qr_login_commands.h"
#include "desktop/desktop_commands.h"
#include "pet_window/pet_window_commands.h"
#include "platform/toolkit_events.h"
#include "updater/update_manifest.h"
#include "updater/updater.h"
#include "updater/updater_commands.h"

namespace purrlo::app {

namespace {

void append(std::vector<bridge::CommandRow>& rows, std::vector<bridge::CommandRow> more) {
  for (auto& row : more)
    rows.push_back(std::move(row));
}

// The running program's path is taken now: once an update has replaced it, the link names a
// deleted file.
updater::UpdaterSettings updater_settings(const platform::Toolkit& toolkit,
                                          const BuildSettings& settings) {
  auto running = toolkit.executable_path();
  const std::filesystem::path installed(settings.installed_program);
  updater::UpdaterSettings result{std::string(settings.updater_endpoint),
                                  std::string(settings.updater_public_key),
                                  std::string(settings.version),
                                  std::string(updater::current_platform_key()),
                                  installed.filename().string(),
                                  installed,
                                  running ? *running : std::filesystem::path{}};
  // A copy the user unpacked for themselves updates itself where it lies.
  if (const char* home = std::getenv("HOME"); home && *home == '/')
    result.user_installed_program =
        std::filesystem::path(home) / ".local" / "bin" / installed.filename();
  return result;
}

}  // namespace

std::vector<bridge::CommandRow> command_rows(platform::Toolkit& toolkit,
                                             const ManagedStates& states,
                                             pet_window::MotionQueue& motions,
                                             const BuildSettings& settings) {
  std::vector<bridge::CommandRow> rows;
  append(rows, pet_window::commands(toolkit, motions));
  append(rows, animation::commands(toolkit, states.auth));
  append(rows, cloud::qr_login_commands(states.auth));
  append(rows, cloud::ai_chat_commands(toolkit, states.auth, states.ai_chat));
  append(rows, cloud::camera_commands(states.auth));
  append(rows, desktop::commands(toolkit, states.dock, motions, login_item_settings()));
  append(rows, secondary_window_commands(toolkit, states.auth));
  auto directories = toolkit.user_directories();
  append(rows,
         cloud::evidence_media_commands(
             states.auth,
             directories ? util::Result<std::filesystem::path>(directories->cache)
                         : util::Result<std::filesystem::path>(util::fail(directories.error()))));
  append(rows, toolkit_commands(toolkit));
  append(rows, updater::commands(toolkit, std::make_shared<updater::Updater>(
                                              updater_settings(toolkit, settings))));
  return rows;
}

std::vector<std::string_view> event_names() {
  std::vector<std::string_view> names;
  for (const auto name : desktop::events())
    names.push_back(name);
  for (const auto name : cloud::ai_chat_events())
    names.push_back(name);
  for (const auto name : animation::events())
    names.push_back(name);
  for (const auto name : updater::events())
    names.push_back(name);
  names.push_back(kPetChatRefreshEvent);
  names.push_back(platform::kWindowSightEvent);
  return names;
}

}  // namespace purrlo::app
