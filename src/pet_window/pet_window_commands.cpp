#include "pet_window/pet_window_commands.h"

#include "bridge/bind.h"
#include "pet_window/pet_window.h"
#include "pet_window/throw_and_drop.h"

namespace purrlo::pet_window {

namespace {

struct Context {
  platform::Toolkit& toolkit;
  MotionQueue& motions;
};

// Motions answer when the window has arrived.
MotionQueue::Done answer_on_arrival(bridge::Responder respond) {
  return [respond](util::Status status) mutable { respond(std::move(status)); };
}

void resize(const Context& context, std::uint32_t width, std::uint32_t height,
            std::optional<std::string> anchor, bridge::Responder respond) {
  context.motions.after_motions([context, width, height, anchor, respond] {
    respond(resize_pet_window(context.toolkit, context.motions.place(), width, height, anchor));
  });
}

void animate(const Context& context, std::int32_t target_x, std::int32_t target_y,
             std::int32_t arc_height, std::optional<std::uint64_t> duration_ms,
             bridge::Responder respond) {
  animate_pet_window(context.toolkit, context.motions, {target_x, target_y}, arc_height,
                     duration_ms, answer_on_arrival(std::move(respond)));
}

util::Status always_on_top(const Context& context, bool enabled) {
  return set_always_on_top(context.toolkit, enabled);
}

void throw_window(const Context& context, double velocity_x, double velocity_y,
                  bridge::Responder respond) {
  throw_pet(context.toolkit, context.motions, velocity_x, velocity_y,
            answer_on_arrival(std::move(respond)));
}

void drop(const Context& context, bridge::Responder respond) {
  drop_pet_to_desktop(context.toolkit, context.motions, answer_on_arrival(std::move(respond)));
}

}  // namespace

std::vector<bridge::CommandRow> commands(platform::Toolkit& toolkit, MotionQueue& motions) {
  using bridge::command;
  using bridge::RunsOn;
  const Context context{toolkit, motions};
  return {
      command<&resize>("resize_pet_window", RunsOn::Main, context, "width", "height", "anchor"),
      command<&animate>("animate_pet_window", RunsOn::Main, context, "targetX", "targetY",
                        "arcHeight", "durationMs"),
      command<&always_on_top>("set_always_on_top", RunsOn::Main, context, "enabled"),
      command<&throw_window>("throw_pet", RunsOn::Main, context, "velocityX", "velocityY"),
      command<&drop>("drop_pet_to_desktop", RunsOn::Main, context),
  };
}

}  // namespace purrlo::pet_window
