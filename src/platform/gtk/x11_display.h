#pragma once

// The few things the GTK toolkit asks of X11 itself. Kept apart: Xlib's headers define macros
// (Status, Bool, None) that clash with the host's names.

#include <gtk/gtk.h>

namespace purrlo::platform {

// Whether GDK talks to an X server (XWayland included) rather than to a Wayland compositor.
bool is_x11_display(GdkDisplay* display);

// The X server's current time for `window` (a round trip), or GDK_CURRENT_TIME off X11. Requests
// made outside an input event need a real stamp: openbox refuses focus and moves stamped "now".
guint32 x11_server_time(GtkWidget* window);

}  // namespace purrlo::platform
