#pragma once

// How long a listener waits after a failed accept(). Running out of descriptors leaves the
// pending connection in the queue, so an immediate retry fails the same way and spins a core.

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace purrlo::util {

class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{10};
  static constexpr std::chrono::milliseconds kLongest{1000};

  // The pause before the next accept: none for a failure of that one connection, growing
  // (doubling up to kLongest) while the system stays out of resources.
  std::chrono::milliseconds after_failure(int error_number) {
    if (error_number != EMFILE && error_number != ENFILE && error_number != ENOBUFS &&
        error_number != ENOMEM)
      return std::chrono::milliseconds(0);
    next_ = next_.count() == 0 ? kFirst : std::min(next_ * 2, kLongest);
    return next_;
  }

  void after_success() { next_ = std::chrono::milliseconds(0); }

 private:
  std::chrono::milliseconds next_{0};
};

}  // namespace purrlo::util
