#pragma once

// The moves and resizes the host asks of the window system, handed over one at a time.
//
// A window manager may apply a move and a resize asked for together in separate steps (new size
// hints first, then the move), each with its own configure event, and GTK does not send a size
// equal to the one the window had when the last configure event came, even while another size is
// still on its way: a quick grow-and-shrink then leaves the window grown. So only one frame is in
// flight at a time; what is asked meanwhile waits and goes out, merged, once that one has shown.
// Until then the frame asked for stands for the window, so a resize anchored at a corner never
// pairs the new position with the old size.

#include <cstdint>
#include <optional>

#include "platform/toolkit.h"

namespace purrlo::platform {

class FrameRequests {
 public:
  // A frame the window system never shows as asked (it refused, or placed the window its own way
  // without a configure event that says so) stops holding back the next after this long.
  static constexpr std::int64_t kLimitUs = 2'000'000;

  // Asks for a position and/or a size, on top of what was asked before; `shown` is the frame the
  // window system reports now (only read when nothing is asked).
  void ask(std::optional<Point> position, std::optional<Size> size, const Rect& shown);

  // The frame to hand the window system now, if any: none while another is in flight within the
  // limit, and none when what is asked is what shows. `now_us` is a monotonic time.
  std::optional<Rect> next(const Rect& shown, std::int64_t now_us);

  // A frame handed to the window system without waiting (placing a window as it is mapped).
  void handed_over(const Rect& frame, const Rect& shown, std::int64_t now_us);

  // A configure event showing `shown`. The frame in flight has landed when it shows; a frame made
  // of the position and size before it and its own is a step on the way; anything else is the
  // window system's own choice (a drag, a placement) and ends it. What waits still goes out.
  void observe(const Rect& shown);

  // The last frame asked for, until it has shown.
  std::optional<Rect> asked() const;
  // The frame to answer for the window: the one asked for, else `shown`.
  Rect current(const Rect& shown) const { return asked().value_or(shown); }

  bool in_flight() const { return sent_.has_value(); }
  bool waiting() const { return wanted_.has_value(); }
  void forget();

 private:
  std::optional<Rect> wanted_;  // asked for, not yet handed over
  std::optional<Rect> sent_;    // handed over, not yet shown
  Rect sent_from_{};            // what showed when it was handed over
  std::int64_t sent_at_us_ = 0;
};

}  // namespace purrlo::platform
