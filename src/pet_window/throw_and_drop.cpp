#include "pet_window/throw_and_drop.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "pet_window/pet_window.h"
#include "util/rounding.h"

namespace purrlo::pet_window {

using platform::Point;
using platform::Rect;
using platform::Size;
using util::round_to_i32;

namespace {

constexpr double kFramesPerSecond = 60;
constexpr double kGravityPerFrame = 25;
constexpr double kMaxHorizontalSpeed = 1500;
constexpr double kMaxUpwardSpeed = 1200;
constexpr double kMaxDownwardSpeed = 900;
constexpr double kBounce = 0.42;

struct Start {
  Point position;
  Size size;
  Rect work_area;
};

// The pet window's position, size and work area, read when a motion's turn comes.
util::Result<Start> read_start(const platform::Toolkit& toolkit) {
  auto placement = read_pet_placement(toolkit);
  if (!placement)
    return std::move(placement).take_error();
  if (!placement->monitor)
    return util::fail(kNoMonitorMessage);
  return Start{placement->position, placement->size, placement->monitor->work_area};
}

// Plays precomputed frames; the last one answers at once when it landed, else one period later.
void play(platform::Toolkit& toolkit, MotionQueue& motions,
          std::function<util::Result<ThrowPath>(const Start&)> plan, MotionQueue::Done done) {
  motions.enqueue(
      [&toolkit, plan = std::move(plan)]() -> util::Result<MotionQueue::FrameStep> {
        auto start = read_start(toolkit);
        if (!start)
          return std::move(start).take_error();
        auto path = plan(*start);
        if (!path)
          return std::move(path).take_error();
        auto shared = std::make_shared<ThrowPath>(std::move(path).value());
        return MotionQueue::FrameStep([&toolkit,
                                       shared](int index) -> util::Result<MotionQueue::Frame> {
          if (auto moved = toolkit.set_outer_position(kPetWindow, shared->frames[index]); !moved)
            return std::move(moved).take_error();
          if (index + 1 < static_cast<int>(shared->frames.size()))
            return MotionQueue::Frame::Continue;
          return shared->landed ? MotionQueue::Frame::Landed : MotionQueue::Frame::Finished;
        });
      },
      std::move(done));
}

}  // namespace

Bounds motion_bounds(const Rect& area, Size size) {
  return Bounds{static_cast<double>(area.x), static_cast<double>(area.x) + area.width - size.width,
                static_cast<double>(area.y) + area.height - size.height - kFloorGap};
}

ThrowPath throw_path(Point start, Size size, const Rect& work_area, double velocity_x,
                     double velocity_y) {
  const Bounds bounds = motion_bounds(work_area, size);
  double vx = std::clamp(velocity_x, -kMaxHorizontalSpeed, kMaxHorizontalSpeed);
  double vy = std::clamp(velocity_y, -kMaxUpwardSpeed, kMaxDownwardSpeed);
  double x = start.x;
  double y = start.y;
  ThrowPath path;
  for (int frame = 0; frame < kThrowFrames; ++frame) {
    vy += kGravityPerFrame;
    double next_x = x + vx / kFramesPerSecond;
    double next_y = y + vy / kFramesPerSecond;
    if (next_x < bounds.left_wall) {
      next_x = bounds.left_wall;
      vx = std::abs(vx) * kBounce;
    }
    if (next_x > bounds.right_wall) {
      next_x = bounds.right_wall;
      vx = -std::abs(vx) * kBounce;
    }
    // No ceiling: a hard upward throw may leave the top of the work area.
    if (next_y >= bounds.floor)
      next_y = bounds.floor;
    x = next_x;
    y = next_y;
    path.frames.push_back({round_to_i32(x), round_to_i32(y)});
    if (y >= bounds.floor) {
      path.landed = true;
      break;
    }
  }
  return path;
}

std::vector<Point> drop_path(Point start, Size size, const Rect& work_area) {
  const Bounds bounds = motion_bounds(work_area, size);
  // A window wider than the work area sticks to the left wall.
  const double x = std::max(
      std::min<double>(start.x, std::max(bounds.left_wall, bounds.right_wall)), bounds.left_wall);
  const double distance = bounds.floor - start.y;
  std::vector<Point> frames;
  frames.reserve(kDropFrames);
  for (int i = 1; i <= kDropFrames; ++i) {
    const double progress = static_cast<double>(i) / kDropFrames;
    frames.push_back({round_to_i32(x), round_to_i32(start.y + distance * progress * progress)});
  }
  return frames;
}

void throw_pet(platform::Toolkit& toolkit, MotionQueue& motions, double velocity_x,
               double velocity_y, MotionQueue::Done done) {
  play(
      toolkit, motions,
      [velocity_x, velocity_y](const Start& start) -> util::Result<ThrowPath> {
        return throw_path(start.position, start.size, start.work_area, velocity_x, velocity_y);
      },
      std::move(done));
}

void drop_pet_to_desktop(platform::Toolkit& toolkit, MotionQueue& motions, MotionQueue::Done done) {
  play(
      toolkit, motions,
      [](const Start& start) -> util::Result<ThrowPath> {
        // The frame after the last one is still a 16 ms pause: a drop never "lands" early.
        return ThrowPath{drop_path(start.position, start.size, start.work_area), false};
      },
      std::move(done));
}

}  // namespace purrlo::pet_window
