#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace purrlo::desktop {

// Where the pet sits on another application's window.
struct DockAnchor {
  std::uint32_t window_id = 0;
  std::string application;
  std::string edge;  // "top", "left" or "right"
  std::int32_t offset = 0;
  std::int32_t visual_width = 0;
  std::int32_t visual_height = 0;
  bool patrol_forward = true;
};

class DockState {
 public:
  std::mutex lock;  // guards anchor
  std::optional<DockAnchor> anchor;
};

}  // namespace purrlo::desktop
