#pragma once

// Scripted stand-ins for the window list and the key counter.

#include <atomic>
#include <mutex>

#include "platform/desktop_windows.h"
#include "platform/key_counter.h"

namespace purrlo::platform {

class FakeDesktopWindows : public DesktopWindows {
 public:
  // Adds an ordinary application window (layer 0) behind the ones already listed.
  WindowEntry& add(std::string application, double window_number, PointRect bounds);
  void set_entries(std::vector<WindowEntry> entries);
  // Makes `list` fail with this text; none lists again.
  void set_failure(std::optional<std::string> message);
  int queries() const;

  util::Result<std::vector<WindowEntry>> list() override;

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::vector<WindowEntry> entries_;
  std::optional<std::string> failure_;
  int queries_ = 0;
};

class FakeKeyCounter : public KeyCounter {
 public:
  std::atomic<std::uint64_t> value{0};
  std::uint64_t key_downs() override { return value.load(); }
};

}  // namespace purrlo::platform
