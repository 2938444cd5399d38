#pragma once

// Docking the pet onto the nearest window edge or beside a desktop icon, and the window dock that
// is remembered in `DockState` and mirrored in window-dock.json.
//
// Units: everything here is in the toolkit's physical pixels. The window list and the icon
// positions (points) and the pet's drawn size (CSS pixels) are multiplied by the scale factor of
// the pet window's monitor first; the fixed distances are physical pixels.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop_items.h"
#include "desktop/dock_state.h"
#include "desktop/window_list.h"
#include "platform/toolkit.h"
#include "util/result.h"

namespace purrlo::desktop {

inline constexpr const char* kDockFileName = "window-dock.json";
inline constexpr std::int32_t kMinimumVisualSize = 160;

// The pet window's outer frame.
struct PetFrame {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The box the pet image fills: horizontally centred and bottom-aligned in the pet window.
struct VisualBox {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t inset = 0;
  std::int64_t left = 0;
  std::int64_t right = 0;
  std::int64_t top = 0;
  std::int64_t bottom = 0;
  std::int64_t centre_x = 0;
  std::int64_t centre_y = 0;
};

// The drawn size clamped to [160, window size]; a window smaller than 160 is the visual size.
std::int32_t clamp_visual_size(std::int32_t requested, std::int32_t window_size);
VisualBox visual_box(const PetFrame& pet, std::int32_t visual_width, std::int32_t visual_height);

// The top-edge range of the pet window's x on a window: it may overhang either end by a third of
// its width. None when the window is too narrow for any position.
struct EdgeRange {
  std::int64_t low = 0;
  std::int64_t high = 0;
};
std::optional<EdgeRange> top_edge_range(std::int64_t window_x, std::int64_t window_width,
                                        std::int64_t pet_width);

struct DockCandidate {
  std::int64_t distance = 0;
  std::string edge;  // "top", "left", "right" or "desktop_item"
  std::string name;  // the window's application or the icon's name
  std::int32_t target_x = 0;
  std::int32_t target_y = 0;
  std::int32_t window_id = 0;  // window candidates only
  std::int32_t offset = 0;     // window candidates only
  std::int32_t visual_width = 0;
  std::int32_t visual_height = 0;
};

// The nearest spot: icons first, then each window front to back with its top, left and right
// edge; on equal distances the earlier candidate stays.
std::optional<DockCandidate> choose_dock(const PetFrame& pet, std::int32_t visual_width,
                                         std::int32_t visual_height, std::int32_t monitor_top,
                                         const std::vector<DesktopItem>& items,
                                         const std::vector<VisibleWindow>& windows);

struct WindowDockResult {
  bool docked = false;
  std::string application;
  std::string edge;
  std::int32_t target_x = 0;
  std::int32_t target_y = 0;
  friend bool operator==(const WindowDockResult&, const WindowDockResult&) = default;
};

void to_json(nlohmann::ordered_json& value, const WindowDockResult& result);
// The file's bytes: compact JSON, the seven fields in order, no line break.
std::string format_dock_anchor(const DockAnchor& anchor);

util::Result<WindowDockResult> dock_pet_to_nearest_window(
    platform::Toolkit& toolkit, DockState& dock, platform::DesktopWindows& windows,
    const DesktopItemsSource& desktop_items, std::int32_t visual_width, std::int32_t visual_height);
WindowDockResult current_window_dock(DockState& dock);
void release_window_dock(const platform::Toolkit& toolkit, DockState& dock);

// window-dock.json, or none when the configuration directory is unknown.
std::optional<std::filesystem::path> dock_anchor_path(const platform::Toolkit& toolkit);
// Mirror writes: failures are ignored.
void save_dock_anchor(const platform::Toolkit& toolkit, const DockAnchor& anchor);
void clear_saved_dock_anchor(const std::filesystem::path& config_dir);
void clear_saved_dock_anchor(const platform::Toolkit& toolkit);

// The scale factor that turns window-list points into the pet window's physical pixels.
double window_list_scale(const platform::Toolkit& toolkit);

}  // namespace purrlo::desktop
