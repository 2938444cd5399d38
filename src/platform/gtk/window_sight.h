#pragma once

// Whether anything of a window can be seen: shown, not minimised, on the current workspace and not
// hidden whole behind other windows. It follows the window system's events (map and unmap, the
// window's state, restacking and workspace switches; the pet is kept above others, so it is not
// moved behind a window), so a window that comes back into sight
// knows it at once. Event-loop thread only.

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "platform/desktop_windows.h"
#include "platform/gtk/x11_display.h"

namespace purrlo::platform {

class WindowSightWatch {
 public:
  // `changed` runs whenever `seen` changes.
  WindowSightWatch(GtkWindow* window, std::function<void()> changed);
  WindowSightWatch(const WindowSightWatch&) = delete;
  WindowSightWatch& operator=(const WindowSightWatch&) = delete;
  ~WindowSightWatch();

  bool seen() const { return mapped_ && !minimised_ && !covered_; }

 private:
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_check(gpointer self);

  void schedule_check();
  // Asks the window system's stacking list whether windows in front hide this one whole.
  void check_covered();
  void update(bool mapped, bool minimised, bool covered);

  GtkWindow* window_;
  std::function<void()> changed_;
  std::shared_ptr<DesktopWindows> windows_;  // none off X11
  std::unique_ptr<StackingWatch> stacking_;
  guint check_source_ = 0;
  bool mapped_ = false;
  bool minimised_ = false;
  bool covered_ = false;
};

}  // namespace purrlo::platform
