#include "updater/updater_commands.h"

#include "bridge/bind.h"
#include "updater/relaunch.h"
#include "updater/updater.h"

namespace purrlo::updater {

void to_json(nlohmann::ordered_json& json, const AvailableUpdate& update) {
  json = {{"version", update.version},
          {"currentVersion", update.current_version},
          {"date", update.date},
          {"body", update.body}};
}

// How this copy was installed, for the about dialog.
struct InstallInfo {
  std::string platform;
  bool updated_by_package_manager = false;
};

void to_json(nlohmann::ordered_json& json, const InstallInfo& info) {
  json = {{"platform", info.platform},
          {"updatedByPackageManager", info.updated_by_package_manager}};
}

namespace {

struct Context {
  platform::Toolkit& toolkit;
  std::shared_ptr<Updater> updater;
};

struct DownloadProgressEvent {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
};

void to_json(nlohmann::ordered_json& json, const DownloadProgressEvent& event) {
  json = {{"downloaded", event.downloaded}, {"total", nullptr}};
  if (event.total)
    json["total"] = *event.total;
}

util::Result<std::optional<AvailableUpdate>> check(const Context& context,
                                                   std::uint64_t timeout_ms) {
  return context.updater->check(std::chrono::milliseconds(timeout_ms));
}

util::Status download(const Context& context, std::uint64_t timeout_ms) {
  auto& toolkit = context.toolkit;
  return context.updater->download(
      std::chrono::milliseconds(timeout_ms),
      [&toolkit](std::uint64_t downloaded, std::optional<std::uint64_t> total) {
        toolkit.emit(kDownloadProgressEvent,
                     bridge::answer_json(DownloadProgressEvent{downloaded, total}));
      });
}

util::Status install(const Context& context) {
  return context.updater->install();
}

InstallInfo install_info(const Context& context) {
  return {std::string(platform_display_name()), context.updater->updated_by_package_manager()};
}

util::Status relaunch_program(const Context& context) {
  return relaunch(context.updater->settings().running_program);
}

}  // namespace

std::vector<bridge::CommandRow> commands(platform::Toolkit& toolkit,
                                         std::shared_ptr<Updater> updater) {
  using bridge::command;
  using bridge::RunsOn;
  const Context context{toolkit, std::move(updater)};
  return {
      command<&check>("toolkit:updater_check", RunsOn::Worker, context, "timeoutMs"),
      command<&download>("toolkit:updater_download", RunsOn::Worker, context, "timeoutMs"),
      command<&install>("toolkit:updater_install", RunsOn::Worker, context),
      command<&install_info>("about_this_install", RunsOn::Worker, context),
      command<&relaunch_program>("toolkit:process_relaunch", RunsOn::Main, context),
  };
}

std::vector<std::string_view> events() {
  return {kDownloadProgressEvent};
}

}  // namespace purrlo::updater
