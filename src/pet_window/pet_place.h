#pragma once

#include <optional>
#include <vector>

#include "platform/toolkit.h"

namespace purrlo::pet_window {

// Where the pet stands, as opposed to where its window is. Panels, the context menu and notices
// widen the window to the left and upwards around the pet, and near a monitor's edge the widened
// window is pushed back on screen, pet and all, until it shrinks again. Everything that remembers
// or restores the pet's place speaks of the window at its start-up size with the pet standing where
// it stands now (bottom-right corner kept), so neither a widened nor a pushed window moves the pet
// at the next start. Event-loop thread only.
class PetPlace {
 public:
  // The window's size at start-up, before any page has resized it.
  void set_rest_size(platform::Size size) { rest_size_ = size; }
  // The window's position without the push that keeps it on screen, as long as the window is
  // still where that push put it (after a drag or any other move the push is void).
  platform::Point unpushed(platform::Point position, platform::Size size) const;
  // The position a window of the start-up size would have with the pet at the same place.
  platform::Point rest_position(platform::Point position, platform::Size size) const;
  // The size of the part of the window where the pet stands, as the last resize saw it, while the
  // window is still where that resize put it.
  std::optional<platform::Size> pet_size(platform::Point position, platform::Size size) const;
  // The window was asked to show `frame`, `push` away from where the pet anchors it, with the pet
  // in a part of `pet_size`.
  void placed(platform::Rect frame, platform::Point push, platform::Size pet_size);
  void forget() { placed_.reset(); }

 private:
  bool still_placed(platform::Point position, platform::Size size) const;

  std::optional<platform::Size> rest_size_;
  std::optional<platform::Rect> placed_;
  platform::Point push_{};
  platform::Size pet_size_{};
};

// `natural` moved as little as needed to keep it inside the work area of the monitor that holds
// most of `pet` (the part of the window where the pet stands), but never further in than the pet
// itself already is: a pet that the user put partly off screen stays so, only what grew around it
// comes back. On no monitor, `natural` stays as it is.
platform::Rect keep_on_screen(platform::Rect natural, platform::Rect pet,
                              const std::vector<platform::Monitor>& monitors);

}  // namespace purrlo::pet_window
