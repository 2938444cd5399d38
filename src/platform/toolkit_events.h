#pragma once

// Events the toolkit itself sends to the pages.

#include <string_view>

namespace purrlo::platform {

// To a window's own page when its sight changes (`Toolkit::window_sight`); the payload is
// {"seen", "cutOut"}.
inline constexpr std::string_view kWindowSightEvent = "toolkit:window-sight";

}  // namespace purrlo::platform
