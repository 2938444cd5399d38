#pragma once

#include <vector>

#include "bridge/command.h"
#include "platform/toolkit.h"

namespace purrlo::app {

// The window and application operations the pages' bridge module offers besides the commands
// (names starting with "toolkit:"). Each acts on the calling window.
std::vector<bridge::CommandRow> toolkit_commands(platform::Toolkit& toolkit);

}  // namespace purrlo::app
