#include "animation/animation_commands.h"

#include "animation/diagnostic_log.h"
#include "animation/pack_store.h"

namespace purrlo::animation {

void command_load_cached_custom_pet_animations(host::CommandContext& context,
                                               const host::Arguments& args,
                                               host::Responder respond) {
  const auto set = load_cached_custom_animations(context.toolkit, args.text("petIdentityId"));
  respond(util::Result<host::JsonText>(set ? custom_animation_set_json(*set) : host::json_null()));
}

void command_load_custom_pet_animation_frames(host::CommandContext& context,
                                              const host::Arguments& args,
                                              host::Responder respond) {
  respond(load_custom_pet_animation_frames_json(context.toolkit, args.text("petIdentityId"),
                                                args.text("animationVersion"),
                                                args.text("action")));
}

void command_record_pet_video_diagnostic(host::CommandContext& context, const host::Arguments& args,
                                         host::Responder respond) {
  respond(record_pet_video_diagnostic(context.toolkit, args.text("stage"), args.text("source"),
                                      args.text("detail")));
}

}  // namespace purrlo::animation
