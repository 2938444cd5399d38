#pragma once

#include <cstdint>
#include <functional>

#include "util/result.h"

namespace purrlo::app {

inline constexpr std::uint16_t kSingleInstancePort = 47843;

// The loopback port that marks the running copy. Whoever holds it is the pet; a later start only
// knocks on it.
class SingleInstanceListener {
 public:
  // Binds 127.0.0.1:port; fails when another process holds it.
  static util::Result<SingleInstanceListener> claim(std::uint16_t port);

  SingleInstanceListener(SingleInstanceListener&& other) noexcept;
  SingleInstanceListener& operator=(SingleInstanceListener&&) = delete;
  ~SingleInstanceListener();

  // Accepts connections on a detached thread for the rest of the process; every connection,
  // whatever it sends, calls `on_knock` once and is closed. A failed accept is skipped.
  util::Status start(std::function<void()> on_knock);

 private:
  explicit SingleInstanceListener(int socket) : socket_(socket) {}
  int socket_ = -1;
};

// Asks the running copy to show its pet: connects and writes "show". Errors are ignored.
void knock_on_running_instance(std::uint16_t port);

}  // namespace purrlo::app
