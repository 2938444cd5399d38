#include "desktop/window_list.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "util/json_text.h"
#include "util/rounding.h"

namespace purrlo::desktop {

namespace {

constexpr std::int32_t kMinimumWidth = 180;   // exclusive
constexpr std::int32_t kMinimumHeight = 120;  // exclusive

// A number that converts to a 32-bit integer without loss.
std::optional<std::int32_t> as_i32(const std::optional<double>& number) {
  if (!number || !std::isfinite(*number) || std::trunc(*number) != *number)
    return std::nullopt;
  if (*number < std::numeric_limits<std::int32_t>::min() ||
      *number > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*number);
}

bool is_own_name(const std::optional<std::string>& name) {
  return name && std::find(kOwnApplicationNames.begin(), kOwnApplicationNames.end(), *name) !=
                     kOwnApplicationNames.end();
}

class UnavailableWindows : public platform::DesktopWindows {
 public:
  util::Result<std::vector<platform::WindowEntry>> list() override {
    return util::fail(kNoWindowListMessage);
  }
};

std::mutex source_mutex;  // guards installed_source
std::shared_ptr<platform::DesktopWindows> installed_source;

}  // namespace

std::vector<VisibleWindow> filter_window_entries(
    const std::vector<platform::WindowEntry>& entries) {
  std::vector<VisibleWindow> windows;
  for (const auto& entry : entries) {
    if (as_i32(entry.layer) != 0)
      continue;
    if (!entry.owner_name || entry.owner_name->empty())
      continue;
    if (is_own_name(entry.owner_name) || is_own_name(entry.instance_name))
      continue;
    if (entry.from_this_process)
      continue;
    const std::int32_t window_id = as_i32(entry.window_number).value_or(0);
    if (window_id == 0)
      continue;
    if (!entry.bounds)
      continue;
    const auto& bounds = *entry.bounds;
    const VisibleWindow window{*entry.owner_name,
                               window_id,
                               util::round_to_i32(bounds.x),
                               util::round_to_i32(bounds.y),
                               util::round_to_i32(bounds.width),
                               util::round_to_i32(bounds.height)};
    if (window.width <= kMinimumWidth || window.height <= kMinimumHeight)
      continue;
    windows.push_back(window);
  }
  return windows;
}

util::Result<std::vector<VisibleWindow>> visible_window_bounds(platform::DesktopWindows& source) {
  auto entries = source.list();
  if (!entries)
    return std::move(entries).take_error();
  return filter_window_entries(*entries);
}

VisibleWindow to_physical(const VisibleWindow& window, double scale_factor) {
  if (scale_factor == 1.0)
    return window;
  VisibleWindow scaled = window;
  scaled.x = util::round_to_i32(window.x * scale_factor);
  scaled.y = util::round_to_i32(window.y * scale_factor);
  scaled.width = util::round_to_i32(window.width * scale_factor);
  scaled.height = util::round_to_i32(window.height * scale_factor);
  return scaled;
}

std::vector<VisibleWindow> to_physical(std::vector<VisibleWindow> windows, double scale_factor) {
  for (auto& window : windows)
    window = to_physical(window, scale_factor);
  return windows;
}

void to_json(nlohmann::ordered_json& item, const VisibleWindow& window) {
  item = nlohmann::ordered_json::object();
  item["application"] = window.application;
  item["windowId"] = window.window_id;
  item["x"] = window.x;
  item["y"] = window.y;
  item["width"] = window.width;
  item["height"] = window.height;
}

void install_window_source(std::shared_ptr<platform::DesktopWindows> source) {
  std::lock_guard lock(source_mutex);
  installed_source = std::move(source);
}

std::shared_ptr<platform::DesktopWindows> window_source() {
  std::lock_guard lock(source_mutex);
  if (installed_source)
    return installed_source;
  static const auto unavailable = std::make_shared<UnavailableWindows>();
  return unavailable;
}

}  // namespace purrlo::desktop
