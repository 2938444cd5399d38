#include "desktop/fullscreen.h"

#include <cstdint>

#include "pet_window/pet_window.h"

namespace purrlo::desktop {

namespace {

constexpr std::int64_t kFullscreenTolerance = 4;

}  // namespace

bool covers_work_area(const VisibleWindow& window, const platform::Rect& area) {
  const std::int64_t left = area.x, top = area.y;
  const std::int64_t right = left + area.width, bottom = top + area.height;
  const std::int64_t x = window.x, y = window.y;
  return x <= left + kFullscreenTolerance && y <= top + kFullscreenTolerance &&
         x + window.width >= right - kFullscreenTolerance &&
         y + window.height >= bottom - kFullscreenTolerance;
}

util::Result<bool> should_quiet_for_fullscreen(platform::Toolkit& toolkit,
                                               platform::DesktopWindows& windows) {
  auto monitor = pet_window::require_pet_monitor(toolkit);
  if (!monitor)
    return std::move(monitor).take_error();
  auto listed = visible_window_bounds(windows);
  if (!listed)
    return std::move(listed).take_error();
  // The list is in points, the work area in physical pixels.
  const double scale = monitor->scale_factor;
  for (const auto& window : *listed) {
    if (window.application == "Finder")
      continue;
    if (covers_work_area(to_physical(window, scale), monitor->work_area))
      return true;
  }
  return false;
}

}  // namespace purrlo::desktop
