#pragma once

// The system-wide running count of key presses. It never says which key was pressed.

#include <cstdint>
#include <memory>

#include "util/result.h"

namespace purrlo::platform {

class KeyCounter {
 public:
  virtual ~KeyCounter() = default;
  // Key presses seen so far. May go backwards after a reset of the system's counter. Any thread.
  virtual std::uint64_t key_downs() = 0;
};

// The counter of this platform (X11: XInput2 raw key presses, counted on a thread with its own
// display connection). Fails without a display or without XInput2.
util::Result<std::shared_ptr<KeyCounter>> create_system_key_counter();

}  // namespace purrlo::platform
