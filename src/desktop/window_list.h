#pragma once

// The ordinary windows of other applications that are on screen now, front to back.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_windows.h"
#include <nlohmann/json_fwd.hpp>

#include "util/result.h"

namespace purrlo::desktop {

inline constexpr const char* kNoWindowListMessage = "无法读取系统窗口列表";
// The names under which the pet's own windows appear.
inline constexpr std::array<std::string_view, 3> kOwnApplicationNames{
    "Kittora Desktop Pet", "kittora-desktop-pet", "Purrlo"};

// One on-screen window of another application. Geometry in points of the window list (see
// platform/desktop_windows.h), rounded half away from zero.
struct VisibleWindow {
  std::string application;
  std::int32_t window_id = 0;  // never 0
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;   // above 180
  std::int32_t height = 0;  // above 120
  friend bool operator==(const VisibleWindow&, const VisibleWindow&) = default;
};

// Keeps the entries that are ordinary windows of other applications, in their order.
std::vector<VisibleWindow> filter_window_entries(const std::vector<platform::WindowEntry>& entries);

util::Result<std::vector<VisibleWindow>> visible_window_bounds(platform::DesktopWindows& source);

// The same window in the toolkit's physical pixels on a monitor with this scale factor.
VisibleWindow to_physical(const VisibleWindow& window, double scale_factor);
std::vector<VisibleWindow> to_physical(std::vector<VisibleWindow> windows, double scale_factor);

// [{"application","windowId","x","y","width","height"}, ...] in list order.
void to_json(nlohmann::ordered_json& item, const VisibleWindow& window);

// The list the commands use. Start-up installs the platform's; until then (and in tests that
// install none) the list is unavailable.
void install_window_source(std::shared_ptr<platform::DesktopWindows> source);
std::shared_ptr<platform::DesktopWindows> window_source();

}  // namespace purrlo::desktop
