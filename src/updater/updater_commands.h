#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "bridge/command.h"
#include "platform/toolkit.h"

namespace purrlo::updater {

class Updater;

inline constexpr std::string_view kDownloadProgressEvent = "update-download-progress";

// The updater's check, download and install, and the process relaunch, as the pages' bridge
// module calls them ("toolkit:" names). The network steps run on workers.
std::vector<bridge::CommandRow> commands(platform::Toolkit& toolkit,
                                         std::shared_ptr<Updater> updater);
std::vector<std::string_view> events();

}  // namespace purrlo::updater
