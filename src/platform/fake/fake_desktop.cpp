#include "platform/fake/fake_desktop.h"

namespace purrlo::platform {

WindowEntry& FakeDesktopWindows::add(std::string application, double window_number,
                                     PointRect bounds) {
  std::lock_guard lock(mutex_);
  WindowEntry entry;
  entry.layer = 0;
  entry.owner_name = std::move(application);
  entry.window_number = window_number;
  entry.bounds = bounds;
  entries_.push_back(std::move(entry));
  return entries_.back();
}

void FakeDesktopWindows::set_entries(std::vector<WindowEntry> entries) {
  std::lock_guard lock(mutex_);
  entries_ = std::move(entries);
}

void FakeDesktopWindows::set_failure(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

int FakeDesktopWindows::queries() const {
  std::lock_guard lock(mutex_);
  return queries_;
}

util::Result<std::vector<WindowEntry>> FakeDesktopWindows::list() {
  std::lock_guard lock(mutex_);
  ++queries_;
  if (failure_)
    return util::fail(*failure_);
  return entries_;
}

}  // namespace purrlo::platform
