#include "desktop/docking.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "pet_window/pet_window.h"
#include "util/files.h"
#include "util/json_text.h"
#include "util/rounding.h"

namespace purrlo::desktop {

namespace {

constexpr std::int64_t kIconReach = 100;
constexpr std::int64_t kIconRightOfPet = 64;  // the icon sits this far left of the pet's right
constexpr std::int64_t kIconAbovePet = 96;
constexpr std::int64_t kWindowReach = 60;
constexpr std::int64_t kTopSink = 34;  // the pet window's bottom sits this far below the edge
constexpr std::int64_t kMinimumOverlap = 30;
constexpr std::int64_t kSideOverlap = 90;  // the visual box overlaps a side by this much

void offer(std::optional<DockCandidate>& best, DockCandidate candidate) {
  if (!best || candidate.distance < best->distance)
    best = std::move(candidate);
}

}  // namespace

std::int32_t clamp_visual_size(std::int32_t requested, std::int32_t window_size) {
  if (window_size < kMinimumVisualSize)
    return window_size;
  return std::clamp(requested, kMinimumVisualSize, window_size);
}

VisualBox visual_box(const PetFrame& pet, std::int32_t visual_width, std::int32_t visual_height) {
  VisualBox box;
  box.width = clamp_visual_size(visual_width, pet.width);
  box.height = clamp_visual_size(visual_height, pet.height);
  box.inset = (std::int64_t{pet.width} - box.width) / 2;
  box.left = pet.x + box.inset;
  box.right = box.left + box.width;
  box.top = std::int64_t{pet.y} + pet.height - box.height;
  box.bottom = std::int64_t{pet.y} + pet.height;
  box.centre_x = box.left + box.width / 2;
  box.centre_y = box.top + box.height / 2;
  return box;
}

std::optional<EdgeRange> top_edge_range(std::int64_t window_x, std::int64_t window_width,
                                        std::int64_t pet_width) {
  const EdgeRange range{window_x - pet_width / 3, window_x + window_width - (2 * pet_width) / 3};
  if (range.low > range.high)
    return std::nullopt;
  return range;
}

std::optional<DockCandidate> choose_dock(const PetFrame& pet, std::int32_t visual_width,
                                         std::int32_t visual_height, std::int32_t monitor_top,
                                         const std::vector<DesktopItem>& items,
                                         const std::vector<VisibleWindow>& windows) {
  const VisualBox box = visual_box(pet, visual_width, visual_height);
  const std::int64_t W = pet.width, H = pet.height;
  std::optional<DockCandidate> best;

  for (const auto& item : items) {
    const double dx = static_cast<double>(box.centre_x - item.x);
    const double dy = static_cast<double>(box.centre_y - item.y);
    const auto distance = static_cast<std::int64_t>(std::sqrt(dx * dx + dy * dy));
    if (distance > kIconReach)
      continue;
    offer(best, {.distance = distance,
                 .edge = "desktop_item",
                 .name = item.name,
                 .target_x = util::saturate_to_i32(item.x - W + kIconRightOfPet),
                 .target_y = util::saturate_to_i32(
                     std::max<std::int64_t>(item.y - kIconAbovePet, monitor_top))});
  }

  for (const auto& window : windows) {
    const std::int64_t wx = window.x, wy = window.y, ww = window.width, wh = window.height;
    const auto window_candidate = [&](std::int64_t distance, const char* edge, std::int64_t x,
                                      std::int64_t y, std::int64_t offset) {
      if (distance > kWindowReach)
        return;
      offer(best, {.distance = distance,
                   .edge = edge,
                   .name = window.application,
                   .target_x = util::saturate_to_i32(x),
                   .target_y = util::saturate_to_i32(y),
                   .window_id = window.window_id,
                   .offset = util::saturate_to_i32(offset),
                   .visual_width = util::saturate_to_i32(box.width),
                   .visual_height = util::saturate_to_i32(box.height)});
    };

    const std::int64_t top_y = wy - H + kTopSink;
    const auto range = top_edge_range(wx, ww, W);
    // A window too narrow for the pet window has no top edge to offer.
    if (range && top_y >= monitor_top && box.left < wx + ww - kMinimumOverlap &&
        box.right > wx + kMinimumOverlap) {
      const std::int64_t x = std::clamp<std::int64_t>(pet.x, range->low, range->high);
      window_candidate(std::abs(box.bottom - wy), "top", x, top_y, x - wx);
    }

    if (box.bottom > wy + kMinimumOverlap && box.top < wy + wh - kMinimumOverlap) {
      const std::int64_t side_top =
          std::clamp<std::int64_t>(box.top, wy, std::max(wy, wy + wh - box.height));
      const std::int64_t y = side_top - (H - box.height);
      window_candidate(std::abs(box.right - wx), "left", wx + kSideOverlap - box.width - box.inset,
                       y, side_top - wy);
      window_candidate(std::abs(box.left - (wx + ww)), "right", wx + ww - kSideOverlap - box.inset,
                       y, side_top - wy);
    }
  }
  return best;
}

void to_json(nlohmann::ordered_json& value, const WindowDockResult& result) {
  value = nlohmann::ordered_json::object();
  value["docked"] = result.docked;
  value["application"] = result.application;
  value["edge"] = result.edge;
  value["targetX"] = result.target_x;
  value["targetY"] = result.target_y;
}

std::string format_dock_anchor(const DockAnchor& anchor) {
  nlohmann::ordered_json value;
  value["window_id"] = anchor.window_id;
  value["application"] = anchor.application;
  value["edge"] = anchor.edge;
  value["offset"] = anchor.offset;
  value["visual_width"] = anchor.visual_width;
  value["visual_height"] = anchor.visual_height;
  value["patrol_forward"] = anchor.patrol_forward;
  return util::to_json_text(value);
}

double window_list_scale(const platform::Toolkit& toolkit) {
  if (auto monitor = toolkit.current_monitor(pet_window::kPetWindow); monitor && monitor->has_value())
    return (*monitor)->scale_factor;
  if (auto scale = toolkit.scale_factor(pet_window::kPetWindow); scale && *scale > 0)
    return *scale;
  return 1.0;
}

util::Result<WindowDockResult> dock_pet_to_nearest_window(platform::Toolkit& toolkit,
                                                          DockState& dock,
                                                          platform::DesktopWindows& windows,
                                                          const DesktopItemsSource& desktop_items,
                                                          std::int32_t visual_width,
                                                          std::int32_t visual_height) {
  auto placement = pet_window::read_pet_placement(toolkit);
  if (!placement)
    return std::move(placement).take_error();
  const auto& monitor = placement->monitor;
  const double scale = monitor ? monitor->scale_factor : 1.0;
  const std::int32_t monitor_top = monitor ? monitor->frame.y : 0;
  const PetFrame pet{placement->position.x, placement->position.y, placement->size.width,
                     placement->size.height};

  std::vector<DesktopItem> items = desktop_items ? desktop_items() : std::vector<DesktopItem>{};
  for (auto& item : items) {
    item.x = util::round_to_i32(item.x * scale);
    item.y = util::round_to_i32(item.y * scale);
  }
  auto listed = visible_window_bounds(windows);
  if (!listed)
    return std::move(listed).take_error();

  const auto best = choose_dock(pet, util::round_to_i32(visual_width * scale),
                                util::round_to_i32(visual_height * scale), monitor_top, items,
                                to_physical(std::move(listed).value(), scale));

  if (best && best->edge != "desktop_item") {
    const DockAnchor anchor{.window_id = static_cast<std::uint32_t>(best->window_id),
                            .application = best->name,
                            .edge = best->edge,
                            .offset = best->offset,
                            .visual_width = best->visual_width,
                            .visual_height = best->visual_height,
                            .patrol_forward = true};
    {
      std::lock_guard lock(dock.lock);
      dock.anchor = anchor;
    }
    save_dock_anchor(toolkit, anchor);
    return WindowDockResult{true, best->name, best->edge, best->target_x, best->target_y};
  }

  {
    std::lock_guard lock(dock.lock);
    dock.anchor.reset();
  }
  // An icon dock is never remembered, so the mirror of an earlier window dock goes too.
  clear_saved_dock_anchor(toolkit);
  if (best)
    return WindowDockResult{true, best->name, best->edge, best->target_x, best->target_y};
  return WindowDockResult{};
}

WindowDockResult current_window_dock(DockState& dock) {
  std::lock_guard lock(dock.lock);
  if (!dock.anchor)
    return {};
  return WindowDockResult{true, dock.anchor->application, dock.anchor->edge, 0, 0};
}

void release_window_dock(const platform::Toolkit& toolkit, DockState& dock) {
  {
    std::lock_guard lock(dock.lock);
    dock.anchor.reset();
  }
  clear_saved_dock_anchor(toolkit);
}

std::optional<std::filesystem::path> dock_anchor_path(const platform::Toolkit& toolkit) {
  auto directories = toolkit.user_directories();
  if (!directories)
    return std::nullopt;
  return directories->config / kDockFileName;
}

void save_dock_anchor(const platform::Toolkit& toolkit, const DockAnchor& anchor) {
  if (const auto path = dock_anchor_path(toolkit))
    (void)util::write_file(*path, format_dock_anchor(anchor));
}

void clear_saved_dock_anchor(const std::filesystem::path& config_dir) {
  std::error_code ignored;
  std::filesystem::remove(config_dir / kDockFileName, ignored);
}

void clear_saved_dock_anchor(const platform::Toolkit& toolkit) {
  if (auto directories = toolkit.user_directories())
    clear_saved_dock_anchor(directories->config);
}

}  // namespace purrlo::desktop
