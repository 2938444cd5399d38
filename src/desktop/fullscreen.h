#pragma once

// Whether a fullscreen application covers the pet's screen, so the pet keeps quiet.

#include "desktop/window_list.h"
#include "platform/desktop_windows.h"
#include "platform/toolkit.h"
#include "util/result.h"

namespace purrlo::desktop {

// Whether a window (physical pixels) covers the work area with at most 4 px missing on each side.
bool covers_work_area(const VisibleWindow& window, const platform::Rect& work_area);

util::Result<bool> should_quiet_for_fullscreen(platform::Toolkit& toolkit,
                                               platform::DesktopWindows& windows);

}  // namespace purrlo::desktop
