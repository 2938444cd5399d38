#pragma once

// The few things the GTK toolkit asks of X11 itself. Kept apart: Xlib's headers define macros
// (Status, Bool, None) that clash with the host's names.

#include <gtk/gtk.h>

#include <functional>

namespace purrlo::platform {

// Whether GDK talks to an X server (XWayland included) rather than to a Wayland compositor.
bool is_x11_display(GdkDisplay* display);

// The X server's current time for `window` (a round trip), or GDK_CURRENT_TIME off X11. Requests
// made outside an input event need a real stamp: openbox refuses focus and moves stamped "now".
guint32 x11_server_time(GtkWidget* window);

// Calls `changed` on the event-loop thread whenever the window manager restacks its windows or
// switches workspaces (root properties of the EWMH). Nothing off X11.
class StackingWatch {
 public:
  StackingWatch(GdkDisplay* display, std::function<void()> changed);
  StackingWatch(const StackingWatch&) = delete;
  StackingWatch& operator=(const StackingWatch&) = delete;
  ~StackingWatch();

 private:
  static GdkFilterReturn on_event(GdkXEvent* event, GdkEvent*, gpointer self);

  GdkWindow* root_ = nullptr;
  std::function<void()> changed_;
  unsigned long atoms_[3] = {};
};

}  // namespace purrlo::platform
