#include "platform/gtk/x11_display.h"

#include <gdk/gdkx.h>

namespace purrlo::platform {

bool is_x11_display(GdkDisplay* display) {
  return display && GDK_IS_X11_DISPLAY(display);
}

guint32 x11_server_time(GtkWidget* window) {
  GdkWindow* native = gtk_widget_get_window(window);
  if (!native || !GDK_IS_X11_WINDOW(native))
    return GDK_CURRENT_TIME;
  return gdk_x11_get_server_time(native);
}

}  // namespace purrlo::platform
