#pragma once

// Keeping a docked pet on its window: following the window when it moves or is replaced, and
// walking the pet along the docked edge. Units as in docking.h.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/dock_state.h"
#include "desktop/window_list.h"
#include "platform/toolkit.h"
#include "util/result.h"

namespace purrlo::desktop {

struct DockFollowResult {
  std::string status;  // "none", "lost", "steady" or "moved"
  std::string application;
  std::string edge;
  friend bool operator==(const DockFollowResult&, const DockFollowResult&) = default;
};

struct DockPatrolResult {
  bool moved = false;
  std::string direction;  // "right"/"left" on the top edge, "down"/"up" on a side
  std::int32_t target_x = 0;
  std::int32_t target_y = 0;
  friend bool operator==(const DockPatrolResult&, const DockPatrolResult&) = default;
};

void to_json(nlohmann::ordered_json& value, const DockFollowResult& result);
void to_json(nlohmann::ordered_json& value, const DockPatrolResult& result);

// The docked window: the anchor's window number, else the application's window whose centre is
// nearest the pet window's top-left corner (the earlier one on a tie). Points into `windows`.
const VisibleWindow* find_docked_window(const DockAnchor& anchor,
                                        const std::vector<VisibleWindow>& windows,
                                        platform::Point pet_position);

// Where the pet window stands on `window` for the anchor's edge and offset, the offset pulled
// into the edge's range. None for an unknown edge. On a top edge too narrow for any position the
// pet window stands centred on the window.
std::optional<platform::Point> follow_spot(const DockAnchor& anchor, const VisibleWindow& window,
                                           platform::Size pet_size);

// One patrol step on `window`: the anchor's offset and direction advance in place. None when the
// edge is unknown or there is no room to walk.
struct PatrolStep {
  platform::Point target;
  std::string direction;
};
std::optional<PatrolStep> advance_patrol(DockAnchor& anchor, const VisibleWindow& window,
                                         platform::Size pet_size);

util::Result<DockFollowResult> follow_docked_window(platform::Toolkit& toolkit, DockState& dock,
                                                    platform::DesktopWindows& windows);
util::Result<DockPatrolResult> patrol_docked_window(platform::Toolkit& toolkit, DockState& dock,
                                                    platform::DesktopWindows& windows);

}  // namespace purrlo::desktop
