#include "host/toolkit_commands.h"

#include <nlohmann/json.hpp>

#include "host/build_settings.h"
#include "platform/toolkit.h"

namespace purrlo::host {

using nlohmann::json;

void command_app_version(CommandContext&, const Arguments&, Responder respond) {
  respond(util::Result<JsonText>(json(std::string(build_settings().version)).dump()));
}

void command_window_outer_position(CommandContext& context, const Arguments&, Responder respond) {
  auto position = context.toolkit.outer_position(context.caller_label);
  if (!position)
    return respond(util::Result<JsonText>(std::move(position).take_error()));
  respond(util::Result<JsonText>(json{{"x", position->x}, {"y", position->y}}.dump()));
}

void command_window_scale_factor(CommandContext& context, const Arguments&, Responder respond) {
  auto scale = context.toolkit.scale_factor(context.caller_label);
  if (!scale)
    return respond(util::Result<JsonText>(std::move(scale).take_error()));
  respond(util::Result<JsonText>(json(*scale).dump()));
}

void command_window_start_dragging(CommandContext& context, const Arguments&, Responder respond) {
  respond(context.toolkit.start_dragging(context.caller_label));
}

void command_window_hide(CommandContext& context, const Arguments&, Responder respond) {
  respond(context.toolkit.hide(context.caller_label));
}

void command_window_set_title(CommandContext& context, const Arguments& args, Responder respond) {
  respond(context.toolkit.set_title(context.caller_label, args.text("title")));
}

void command_open_file_dialog(CommandContext& context, const Arguments& args, Responder respond) {
  platform::FileFilter filter{args.text("filterName"), {}};
  std::string_view list = args.text("extensions");
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto item = list.substr(0, comma);
    if (!item.empty())
      filter.extensions.emplace_back(item);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  context.toolkit.open_file_dialog(
      context.caller_label, {std::move(filter)},
      [respond](std::optional<std::filesystem::path> chosen) mutable {
        respond(util::Result<JsonText>(chosen ? json(chosen->string()).dump() : json_null()));
      });
}

}  // namespace purrlo::host
