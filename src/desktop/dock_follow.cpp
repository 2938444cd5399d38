#include "desktop/dock_follow.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "desktop/docking.h"
#include "pet_window/pet_window.h"
#include "util/json_text.h"
#include "util/rounding.h"

namespace purrlo::desktop {

namespace {

using pet_window::kNoPetWindowMessage;
using pet_window::kPetWindow;

constexpr std::int64_t kTopSink = 34;
constexpr std::int64_t kSideOverlap = 90;
constexpr std::int64_t kPatrolStride = 110;

bool same_window(const VisibleWindow& window, std::uint32_t window_id) {
  return static_cast<std::uint32_t>(window.window_id) == window_id;
}

// The pet window's position for an offset along the anchor's edge (the spots docking computes).
std::optional<platform::Point> spot(const DockAnchor& anchor, const VisibleWindow& window,
                                    platform::Size pet, std::int64_t offset) {
  const std::int64_t wx = window.x, wy = window.y, ww = window.width;
  const std::int64_t W = pet.width, H = pet.height;
  const std::int64_t vw = clamp_visual_size(anchor.visual_width, pet.width);
  const std::int64_t vh = clamp_visual_size(anchor.visual_height, pet.height);
  const std::int64_t inset = (W - vw) / 2;
  if (anchor.edge == "top")
    return platform::Point{util::saturate_to_i32(wx + offset),
                           util::saturate_to_i32(wy - H + kTopSink)};
  const std::int64_t side_y = wy + offset - (H - vh);
  if (anchor.edge == "left")
    return platform::Point{util::saturate_to_i32(wx + kSideOverlap - vw - inset),
                           util::saturate_to_i32(side_y)};
  if (anchor.edge == "right")
    return platform::Point{util::saturate_to_i32(wx + ww - kSideOverlap - inset),
                           util::saturate_to_i32(side_y)};
  return std::nullopt;
}

}  // namespace

void to_json(nlohmann::ordered_json& value, const DockFollowResult& result) {
  value = nlohmann::ordered_json::object();
  value["status"] = result.status;
  value["application"] = result.application;
  value["edge"] = result.edge;
}

void to_json(nlohmann::ordered_json& value, const DockPatrolResult& result) {
  value = nlohmann::ordered_json::object();
  value["moved"] = result.moved;
  value["direction"] = result.direction;
  value["targetX"] = result.target_x;
  value["targetY"] = result.target_y;
}

const VisibleWindow* find_docked_window(const DockAnchor& anchor,
                                        const std::vector<VisibleWindow>& windows,
                                        platform::Point pet_position) {
  for (const auto& window : windows)
    if (same_window(window, anchor.window_id))
      return &window;
  // The application may have closed and reopened its window under a new number.
  const VisibleWindow* nearest = nullptr;
  std::int64_t nearest_distance = 0;
  for (const auto& window : windows) {
    if (window.application != anchor.application)
      continue;
    const std::int64_t centre_x = std::int64_t{window.x} + window.width / 2;
    const std::int64_t centre_y = std::int64_t{window.y} + window.height / 2;
    const std::int64_t distance =
        std::abs(centre_x - pet_position.x) + std::abs(centre_y - pet_position.y);
    if (nearest == nullptr || distance < nearest_distance) {
      nearest = &window;
      nearest_distance = distance;
    }
  }
  return nearest;
}

std::optional<platform::Point> follow_spot(const DockAnchor& anchor, const VisibleWindow& window,
                                           platform::Size pet_size) {
  const std::int64_t wx = window.x, wy = window.y, ww = window.width, wh = window.height;
  if (anchor.edge == "top") {
    const auto range = top_edge_range(wx, ww, pet_size.width);
    if (!range)
      return platform::Point{util::saturate_to_i32(wx + (ww - pet_size.width) / 2),
                             util::saturate_to_i32(wy - pet_size.height + kTopSink)};
    const std::int64_t x = std::clamp<std::int64_t>(wx + anchor.offset, range->low, range->high);
    return spot(anchor, window, pet_size, x - wx);
  }
  if (anchor.edge == "left" || anchor.edge == "right") {
    const std::int64_t vh = clamp_visual_size(anchor.visual_height, pet_size.height);
    const std::int64_t top =
        std::clamp<std::int64_t>(wy + anchor.offset, wy, std::max(wy, wy + wh - vh));
    return spot(anchor, window, pet_size, top - wy);
  }
  return std::nullopt;
}

std::optional<PatrolStep> advance_patrol(DockAnchor& anchor, const VisibleWindow& window,
                                         platform::Size pet_size) {
  const std::int64_t W = pet_size.width;
  std::int64_t low = 0, high = 0;
  if (anchor.edge == "top") {
    low = -(W / 3);
    high = std::int64_t{window.width} - (2 * W) / 3;
  } else if (anchor.edge == "left" || anchor.edge == "right") {
    const std::int64_t vh = clamp_visual_size(anchor.visual_height, pet_size.height);
    high = std::max<std::int64_t>(0, window.height - vh);
  } else {
    return std::nullopt;
  }
  const std::int64_t span = high - low;
  if (span <= 0)
    return std::nullopt;
  const std::int64_t stride = std::min(span, kPatrolStride);
  const bool forward = anchor.patrol_forward;
  // A window that shrank since the last step may leave the offset outside the edge.
  const std::int64_t offset = std::clamp<std::int64_t>(anchor.offset, low, high);
  const std::int64_t next =
      forward ? std::min(offset + stride, high) : std::max(offset - stride, low);
  if (next >= high || next <= low)
    anchor.patrol_forward = next <= low;
  anchor.offset = util::saturate_to_i32(next);
  const auto target = spot(anchor, window, pet_size, next);
  if (!target)
    return std::nullopt;
  const bool on_top = anchor.edge == "top";
  return PatrolStep{*target, on_top ? (forward ? "right" : "left") : (forward ? "down" : "up")};
}

util::Result<DockFollowResult> follow_docked_window(platform::Toolkit& toolkit, DockState& dock,
                                                    platform::DesktopWindows& windows) {
  std::optional<DockAnchor> anchor;
  {
    std::lock_guard lock(dock.lock);
    anchor = dock.anchor;
  }
  if (!anchor)
    return DockFollowResult{"none", "", ""};

  if (!toolkit.has_window(kPetWindow))
    return util::fail(kNoPetWindowMessage);
  auto position = toolkit.outer_position(kPetWindow);
  if (!position)
    return std::move(position).take_error();
  const double scale = window_list_scale(toolkit);
  auto listed = visible_window_bounds(windows);
  if (!listed)
    return std::move(listed).take_error();
  const auto on_screen = to_physical(std::move(listed).value(), scale);

  const VisibleWindow* window = find_docked_window(*anchor, on_screen, *position);
  if (window == nullptr)
    return DockFollowResult{"lost", anchor->application, anchor->edge};

  if (!same_window(*window, anchor->window_id)) {
    const std::uint32_t previous_id = anchor->window_id;
    anchor->window_id = static_cast<std::uint32_t>(window->window_id);
    std::optional<DockAnchor> stored;
    {
      std::lock_guard lock(dock.lock);
      // Only the dock this call started from is renumbered, never a newer one.
      if (dock.anchor && dock.anchor->window_id == previous_id) {
        dock.anchor->window_id = anchor->window_id;
        stored = dock.anchor;
      }
    }
    if (stored)
      save_dock_anchor(toolkit, *stored);
  }

  auto size = toolkit.outer_size(kPetWindow);
  if (!size)
    return std::move(size).take_error();
  const auto target = follow_spot(*anchor, *window, *size);
  if (!target)
    return DockFollowResult{"none", anchor->application, anchor->edge};
  if (*target == *position)
    return DockFollowResult{"steady", anchor->application, anchor->edge};
  if (auto moved = toolkit.set_outer_position(kPetWindow, *target); !moved)
    return std::move(moved).take_error();
  return DockFollowResult{"moved", anchor->application, anchor->edge};
}

util::Result<DockPatrolResult> patrol_docked_window(platform::Toolkit& toolkit, DockState& dock,
                                                    platform::DesktopWindows& windows) {
  // Held for the whole step, so two steps, or a step and a dock or release, never interleave.
  std::lock_guard lock(dock.lock);
  if (!dock.anchor)
    return DockPatrolResult{};

  const double scale = window_list_scale(toolkit);
  auto listed = visible_window_bounds(windows);
  if (!listed)
    return std::move(listed).take_error();
  const auto on_screen = to_physical(std::move(listed).value(), scale);
  const auto window = std::find_if(on_screen.begin(), on_screen.end(), [&](const auto& candidate) {
    return same_window(candidate, dock.anchor->window_id);
  });
  if (window == on_screen.end())
    return DockPatrolResult{};

  if (!toolkit.has_window(kPetWindow))
    return util::fail(kNoPetWindowMessage);
  auto size = toolkit.outer_size(kPetWindow);
  if (!size)
    return std::move(size).take_error();

  DockAnchor next = *dock.anchor;
  const auto step = advance_patrol(next, *window, *size);
  if (!step)
    return DockPatrolResult{};
  dock.anchor = next;
  save_dock_anchor(toolkit, next);
  return DockPatrolResult{true, step->direction, step->target.x, step->target.y};
}

}  // namespace purrlo::desktop
