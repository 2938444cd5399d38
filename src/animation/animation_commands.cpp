#include "animation/animation_commands.h"

#include "animation/animation_ready.h"
#include "animation/diagnostic_log.h"
#include "animation/pack_progress.h"
#include "animation/pack_store.h"
#include "animation/pack_sync.h"
#include "bridge/bind.h"

#include <array>
#include <memory>

namespace purrlo::animation {

namespace {

// Workers hold their own handle on the login state, so one still running at quit finds it alive.
struct Context {
  platform::Toolkit& toolkit;
  std::shared_ptr<const cloud::AuthState> auth;
};

constexpr std::array<std::string_view, 2> kEvents{kCustomAnimationProgressEvent,
                                                  kCustomAnimationReadyEvent};

// The installed set or null; never fails.
std::optional<CustomAnimationSet> cached_set(const Context& context,
                                             std::string pet_identity_id) {
  return load_cached_custom_animations(context.toolkit, pet_identity_id);
}

// The action's frames as data addresses, in order.
util::Result<bridge::WrittenJson> frames(const Context& context, std::string pet_identity_id,
                                         std::string animation_version, std::string action) {
  auto list = load_custom_pet_animation_frames_json(context.toolkit, pet_identity_id,
                                                    animation_version, action);
  if (!list)
    return std::move(list).take_error();
  return bridge::WrittenJson{std::move(list).value()};
}

util::Result<std::optional<CustomAnimationSet>> sync(const Context& context,
                                                     std::string pet_identity_id) {
  return sync_custom_animations(context.toolkit, *context.auth, pet_identity_id);
}

util::Status diagnostic(const Context& context, std::string stage, std::string source,
                        std::string detail) {
  return record_pet_video_diagnostic(context.toolkit, stage, source, detail);
}

}  // namespace

std::vector<bridge::CommandRow> commands(platform::Toolkit& toolkit,
                                         std::shared_ptr<const cloud::AuthState> auth) {
  using bridge::command;
  using bridge::RunsOn;
  const Context context{toolkit, std::move(auth)};
  return {
      command<&frames>("load_custom_pet_animation_frames", RunsOn::Main, context,
                       "petIdentityId", "animationVersion", "action"),
      command<&cached_set>("load_cached_custom_pet_animations", RunsOn::Worker, context,
                           "petIdentityId"),
      command<&sync>("sync_custom_pet_animations", RunsOn::Worker, context, "petIdentityId"),
      command<&diagnostic>("record_pet_video_diagnostic", RunsOn::Main, context, "stage",
                           "source", "detail"),
  };
}

std::span<const std::string_view> events() {
  return kEvents;
}

}  // namespace purrlo::animation
