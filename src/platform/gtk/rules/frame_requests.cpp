/*
 * Keeps at most one frame waiting and one in flight: ask() merges into the waiting frame, next()
 * moves it into flight, and observe() or the time limit frees the slot.
 */
#include "platform/gtk/rules/frame_requests.h"

namespace purrlo::platform {

namespace {

bool same_position(const Rect& a, const Rect& b) {
  return a.x == b.x && a.y == b.y;
}

bool same_size(const Rect& a, const Rect& b) {
  return a.width == b.width && a.height == b.height;
}

}  // namespace

void FrameRequests::ask(std::optional<Point> position, std::optional<Size> size,
                        const Rect& shown) {
  // Starting from current() lets a lone move keep a size still in flight: with 300x200 sent and
  // 100x100 shown, moving to 5,5 asks for 300x200 at 5,5.
  Rect frame = current(shown);
  if (position) {
    frame.x = position->x;
    frame.y = position->y;
  }
  if (size) {
    frame.width = size->width;
    frame.height = size->height;
  }
  wanted_ = frame;
}

std::optional<Rect> FrameRequests::next(const Rect& shown, std::int64_t now_us) {
  if (sent_ && now_us - sent_at_us_ < kLimitUs)
    return std::nullopt;
  sent_.reset();
  if (!wanted_)
    return std::nullopt;
  const Rect frame = *wanted_;
  wanted_.reset();
  if (frame == shown)
    return std::nullopt;
  handed_over(frame, shown, now_us);
  return frame;
}

void FrameRequests::handed_over(const Rect& frame, const Rect& shown, std::int64_t now_us) {
  sent_ = frame;
  sent_from_ = shown;
  sent_at_us_ = now_us;
}

void FrameRequests::observe(const Rect& shown) {
  if (!sent_)
    return;
  // Going from 0,0 at 100x100 to 10,10 at 200x200 may first show 10,10 at 100x100, which keeps the
  // frame in flight; 50,50 ends it.
  const bool step_on_the_way =
      (same_position(shown, sent_from_) || same_position(shown, *sent_)) &&
      (same_size(shown, sent_from_) || same_size(shown, *sent_));
  if (shown == *sent_ || !step_on_the_way)
    sent_.reset();
}

std::optional<Rect> FrameRequests::asked() const {
  return wanted_ ? wanted_ : sent_;
}

void FrameRequests::forget() {
  wanted_.reset();
  sent_.reset();
}

}  // namespace purrlo::platform
