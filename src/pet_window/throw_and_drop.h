#pragma once

// Throwing the pet window across the screen and dropping it to the floor. Throws and drops are
// motions of the pet window's `MotionQueue`: they queue behind other motions and answer when the
// window has arrived.

#include <cstdint>
#include <vector>

#include "pet_window/motion_queue.h"
#include "platform/toolkit.h"

namespace purrlo::pet_window {

inline constexpr int kThrowFrames = 90;
inline constexpr int kDropFrames = 30;
inline constexpr std::int32_t kFloorGap = 12;  // the pet stands this far above the work area

// The walls and floor for the window's top-left corner.
struct Bounds {
  double left_wall = 0;
  double right_wall = 0;
  double floor = 0;
};
Bounds motion_bounds(const platform::Rect& work_area, platform::Size window_size);

struct ThrowPath {
  std::vector<platform::Point> frames;  // one position per frame
  bool landed = false;                  // the last frame stands on the floor
};
ThrowPath throw_path(platform::Point start, platform::Size window_size,
                     const platform::Rect& work_area, double velocity_x, double velocity_y);
std::vector<platform::Point> drop_path(platform::Point start, platform::Size window_size,
                                       const platform::Rect& work_area);

void throw_pet(platform::Toolkit& toolkit, MotionQueue& motions, double velocity_x,
               double velocity_y, MotionQueue::Done done);
void drop_pet_to_desktop(platform::Toolkit& toolkit, MotionQueue& motions, MotionQueue::Done done);

}  // namespace purrlo::pet_window
