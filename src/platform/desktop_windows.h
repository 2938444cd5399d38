#pragma once

// The window system's list of on-screen windows of all applications, as raw entries. The host
// filters them (desktop/window_list.h); a platform only reports what the window system says.
//
// Units: points of the window system's global space (origin at the top-left of the primary
// display, y downwards). On X11 a point is one device pixel divided by GDK's window scale, so that
// multiplying by a monitor's scale factor gives the toolkit's physical pixels on every platform.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace purrlo::platform {

struct PointRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// One entry of the list. Absent values are values the window system did not report (or reported
// with another type); the host skips such entries.
struct WindowEntry {
  // 0 is the normal application layer; menus, docks, panels kept above and the like are not 0.
  std::optional<double> layer;
  // The owning application's name (X11: the class of WM_CLASS).
  std::optional<std::string> owner_name;
  // A second name the application goes by (X11: the instance of WM_CLASS); none where the window
  // system has no such thing.
  std::optional<std::string> instance_name;
  std::optional<double> window_number;
  std::optional<PointRect> bounds;  // outer frame, including what the window manager draws
  // The window belongs to this very process (X11: _NET_WM_PID on this host).
  bool from_this_process = false;
};

class DesktopWindows {
 public:
  virtual ~DesktopWindows() = default;
  // Front to back. Fails when the window system gives no list. Any thread.
  virtual util::Result<std::vector<WindowEntry>> list() = 0;
};

// The window system's list on this platform (X11: the window manager's stacking list). It
// connects lazily, so creating it never fails; `list` reports a missing display or window manager.
std::shared_ptr<DesktopWindows> create_system_desktop_windows();

}  // namespace purrlo::platform
