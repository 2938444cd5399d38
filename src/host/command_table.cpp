#include "host/command_table.h"

#include "animation/animation_commands.h"
#include "cloud/qr_login/qr_login_commands.h"
#include "desktop/desktop_commands.h"
#include "host/pet_physics.h"
#include "host/pet_window.h"
#include "host/toolkit_commands.h"

namespace purrlo::host {

namespace {

constexpr ArgumentRule required(std::string_view key, ArgType type) {
  return {key, type, false};
}
constexpr ArgumentRule optional(std::string_view key, ArgType type) {
  return {key, type, true};
}

using enum ArgType;

const std::vector<CommandRow>& table() {
  static const std::vector<CommandRow> commands{
      {"resize_pet_window",
       {required("width", U32), required("height", U32), optional("anchor", Text)},
       RunsOn::Main,
       command_resize_pet_window},
      {"animate_pet_window",
       {required("targetX", I32), required("targetY", I32), required("arcHeight", I32),
        optional("durationMs", U64)},
       RunsOn::Main,
       command_animate_pet_window},
      {"set_always_on_top", {required("enabled", Bool)}, RunsOn::Main, command_set_always_on_top},
      {"load_custom_pet_animation_frames",
       {required("petIdentityId", Text), required("animationVersion", Text),
        required("action", Text)},
       RunsOn::Main,
       animation::command_load_custom_pet_animation_frames},
      {"load_cached_custom_pet_animations",
       {required("petIdentityId", Text)},
       RunsOn::Worker,
       animation::command_load_cached_custom_pet_animations},
      {"record_pet_video_diagnostic",
       {required("stage", Text), required("source", Text), required("detail", Text)},
       RunsOn::Main,
       animation::command_record_pet_video_diagnostic},

      // Network calls run on workers so a slow service never freezes the pet.
      {"start_qr_login", {}, RunsOn::Worker, cloud::command_start_qr_login},
      {"poll_qr_login",
       {required("sessionId", Text), required("pollToken", Text)},
       RunsOn::Worker,
       cloud::command_poll_qr_login},
      {"current_desktop_user", {}, RunsOn::Worker, cloud::command_current_desktop_user},
      {"logout_desktop", {}, RunsOn::Worker, cloud::command_logout_desktop},
      {"throw_pet",
       {required("velocityX", F64), required("velocityY", F64)},
       RunsOn::Main,
       command_throw_pet},
      {"drop_pet_to_desktop", {}, RunsOn::Main, command_drop_pet_to_desktop},
      {"should_quiet_for_fullscreen", {}, RunsOn::Main, command_should_quiet_for_fullscreen},
      {"dock_pet_to_nearest_window",
       {required("visualWidth", I32), required("visualHeight", I32)},
       RunsOn::Main,
       desktop::command_dock_pet_to_nearest_window},
      {"current_window_dock", {}, RunsOn::Main, desktop::command_current_window_dock},
      {"release_window_dock", {}, RunsOn::Main, desktop::command_release_window_dock},
      {"follow_docked_window", {}, RunsOn::Main, desktop::command_follow_docked_window},
      {"patrol_docked_window", {}, RunsOn::Main, desktop::command_patrol_docked_window},

      {"toolkit:app_version", {}, RunsOn::Main, command_app_version},
      {"toolkit:window_outer_position", {}, RunsOn::Main, command_window_outer_position},
      {"toolkit:window_scale_factor", {}, RunsOn::Main, command_window_scale_factor},
      {"toolkit:window_start_dragging", {}, RunsOn::Main, command_window_start_dragging},
      {"toolkit:window_hide", {}, RunsOn::Main, command_window_hide},
      {"toolkit:window_set_title",
       {required("title", Text)},
       RunsOn::Main,
       command_window_set_title},
      {"toolkit:open_file_dialog",
       {required("filterName", Text), required("extensions", Text)},
       RunsOn::Main,
       command_open_file_dialog},
  };
  return commands;
}

}  // namespace

std::span<const CommandRow> command_table() {
  return table();
}

}  // namespace purrlo::host
