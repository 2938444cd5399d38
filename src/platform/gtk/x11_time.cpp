#include "platform/gtk/x11_time.h"

// Kept apart: Xlib's headers define macros (Status, Bool, None) that clash with the host's names.
#include <gdk/gdkx.h>

namespace purrlo::platform {

guint32 x11_server_time(GtkWidget* window) {
  GdkWindow* native = gtk_widget_get_window(window);
  if (!native || !GDK_IS_X11_WINDOW(native))
    return GDK_CURRENT_TIME;
  return gdk_x11_get_server_time(native);
}

}  // namespace purrlo::platform
