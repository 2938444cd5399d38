#pragma once

#include <gtk/gtk.h>

namespace purrlo::platform {

// The X server's current time for `window` (a round trip), or GDK_CURRENT_TIME off X11. Requests
// made outside an input event need a real stamp: openbox refuses focus and moves stamped "now".
guint32 x11_server_time(GtkWidget* window);

}  // namespace purrlo::platform
