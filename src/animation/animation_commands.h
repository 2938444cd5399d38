#pragma once

#include "host/command_table.h"

namespace purrlo::animation {

// {petIdentityId} → the installed CustomAnimationSet or null; never fails. Runs on a worker.
void command_load_cached_custom_pet_animations(host::CommandContext& context,
                                               const host::Arguments& args,
                                               host::Responder respond);
// {petIdentityId, animationVersion, action} → the action's frames as data addresses, in order.
void command_load_custom_pet_animation_frames(host::CommandContext& context,
                                              const host::Arguments& args, host::Responder respond);
// {stage, source, detail} → null once the line is in the log.
void command_record_pet_video_diagnostic(host::CommandContext& context, const host::Arguments& args,
                                         host::Responder respond);

}  // namespace purrlo::animation
