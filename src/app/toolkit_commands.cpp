#include "app/toolkit_commands.h"

#include "app/build_settings.h"
#include "bridge/bind.h"

namespace purrlo::app {

namespace {

using bridge::Caller;

struct Context {
  platform::Toolkit& toolkit;
};

struct WindowPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

void to_json(nlohmann::ordered_json& json, const WindowPosition& position) {
  json = {{"x", position.x}, {"y", position.y}};
}

struct SightAnswer {
  bool seen = true;
  bool cut_out = false;
};

void to_json(nlohmann::ordered_json& json, const SightAnswer& sight) {
  json = {{"seen", sight.seen}, {"cutOut", sight.cut_out}};
}

std::string app_version(const Context&) {
  return std::string(build_settings().version);
}

util::Result<WindowPosition> outer_position(const Context& context, const Caller& caller) {
  auto position = context.toolkit.outer_position(caller.window_label);
  if (!position)
    return std::move(position).take_error();
  return WindowPosition{position->x, position->y};
}

util::Result<double> scale_factor(const Context& context, const Caller& caller) {
  return context.toolkit.scale_factor(caller.window_label);
}

util::Status start_dragging(const Context& context, const Caller& caller) {
  return context.toolkit.start_dragging(caller.window_label);
}

util::Status hide(const Context& context, const Caller& caller) {
  return context.toolkit.hide(caller.window_label);
}

util::Result<SightAnswer> window_sight(const Context& context, const Caller& caller) {
  auto sight = context.toolkit.window_sight(caller.window_label);
  if (!sight)
    return std::move(sight).take_error();
  return SightAnswer{sight->seen, sight->cut_out};
}

util::Status picture_shown(const Context& context, const Caller& caller, std::string key) {
  return context.toolkit.picture_shown(caller.window_label, key);
}

util::Status set_title(const Context& context, const Caller& caller, std::string title) {
  return context.toolkit.set_title(caller.window_label, title);
}

// extensions: comma-separated, without dots. Answers the chosen path or null; a name that is not
// valid UTF-8 is answered with replacement characters rather than failing inside the dialog.
void open_file_dialog(const Context& context, const Caller& caller, std::string filter_name,
                      std::string extensions, bridge::Responder respond) {
  platform::FileFilter filter{std::move(filter_name), {}};
  std::string_view list = extensions;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto item = list.substr(0, comma);
    if (!item.empty())
      filter.extensions.emplace_back(item);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  context.toolkit.open_file_dialog(
      caller.window_label, {std::move(filter)},
      [respond](std::optional<std::filesystem::path> chosen) mutable {
        std::optional<std::string> path;
        if (chosen)
          path = chosen->string();
        respond(util::Result<bridge::JsonText>(bridge::answer_json(path)));
      });
}

}  // namespace

std::vector<bridge::CommandRow> toolkit_commands(platform::Toolkit& toolkit) {
  using bridge::command;
  using bridge::RunsOn;
  const Context context{toolkit};
  return {
      command<&app_version>("toolkit:app_version", RunsOn::Main, context),
      command<&outer_position>("toolkit:window_outer_position", RunsOn::Main, context),
      command<&scale_factor>("toolkit:window_scale_factor", RunsOn::Main, context),
      command<&start_dragging>("toolkit:window_start_dragging", RunsOn::Main, context),
      command<&hide>("toolkit:window_hide", RunsOn::Main, context),
      command<&window_sight>("toolkit:window_sight", RunsOn::Main, context),
      command<&picture_shown>("toolkit:picture_shown", RunsOn::Main, context, "key"),
      command<&set_title>("toolkit:window_set_title", RunsOn::Main, context, "title"),
      command<&open_file_dialog>("toolkit:open_file_dialog", RunsOn::Main, context, "filterName",
                                 "extensions"),
  };
}

}  // namespace purrlo::app
