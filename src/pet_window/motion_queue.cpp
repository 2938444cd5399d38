#include "pet_window/motion_queue.h"

namespace purrlo::pet_window {

void MotionQueue::enqueue(Plan plan, Done done) {
  pending_.push_back({std::move(plan), std::move(done), nullptr});
  start_next();
}

void MotionQueue::after_motions(std::function<void()> change) {
  if (!running_ && pending_.empty()) {
    change();
    return;
  }
  pending_.push_back({nullptr, nullptr, std::move(change)});
}

void MotionQueue::finish(const Done& done, util::Status status) {
  running_ = false;
  if (done)
    done(std::move(status));
  start_next();
}

void MotionQueue::start_next() {
  if (running_ || pending_.empty())
    return;
  Pending motion = std::move(pending_.front());
  pending_.pop_front();
  if (motion.change) {
    motion.change();
    start_next();
    return;
  }
  running_ = true;

  auto step = motion.plan();
  if (!step) {
    finish(motion.done, std::move(step).take_error());
    return;
  }
  struct Running {
    FrameStep step;
    Done done;
    int next_index = 0;
    bool settling = false;
  };
  auto running =
      std::make_shared<Running>(Running{std::move(step).value(), std::move(motion.done)});

  // Runs one frame; answers whether the timer should keep ticking.
  auto advance = [this, running]() -> bool {
    if (running->settling) {
      finish(running->done, {});
      return false;
    }
    auto frame = running->step(running->next_index++);
    if (!frame) {
      finish(running->done, std::move(frame).take_error());
      return false;
    }
    if (*frame == Frame::Landed) {
      finish(running->done, {});
      return false;
    }
    running->settling = *frame == Frame::Finished;
    return true;
  };
  if (advance())
    toolkit_.start_timer(kFramePeriod, advance);
}

}  // namespace purrlo::pet_window
