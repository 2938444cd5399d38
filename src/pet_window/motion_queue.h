#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

#include "pet_window/pet_place.h"
#include "platform/toolkit.h"
#include "util/result.h"

namespace purrlo::pet_window {

inline constexpr std::chrono::milliseconds kFramePeriod{16};

// Moves of the pet window that take several frames (arcs, throws, drops). They run one after the
// other from main-loop timers, so the loop never sleeps and two motions never overlap. Other
// changes of the window's geometry (a resize, a docking or follow step) wait for the motions queued
// before them, as they would behind a motion that held the loop: otherwise a motion's precomputed
// frames would overwrite them and land the window for its old size.
class MotionQueue {
 public:
  enum class Frame {
    Continue,  // more frames follow, one period apart
    Finished,  // that was the last frame; answer after one more period
    Landed,    // that was the last frame; answer now
  };
  // Called with 0, 1, 2, ... one period apart, the first call at once.
  using FrameStep = std::function<util::Result<Frame>(int index)>;
  // Reads the window's starting state when the motion's turn comes and plans the frames.
  using Plan = std::function<util::Result<FrameStep>()>;
  using Done = std::function<void(util::Status)>;

  explicit MotionQueue(platform::Toolkit& toolkit) : toolkit_(toolkit) {}

  void enqueue(Plan plan, Done done);
  // Runs `change` now when no motion runs or waits, else right after the ones queued before it.
  void after_motions(std::function<void()> change);
  bool busy() const { return running_; }
  // Where the pet stands while resizes widen and push its window; resizes are queued here.
  PetPlace& place() { return place_; }

 private:
  struct Pending {
    Plan plan;
    Done done;
    std::function<void()> change;  // set for a geometry change instead of a motion
  };
  void start_next();
  void finish(const Done& done, util::Status status);

  platform::Toolkit& toolkit_;
  std::deque<Pending> pending_;  // event-loop thread only
  bool running_ = false;
  PetPlace place_;
};

}  // namespace purrlo::pet_window
