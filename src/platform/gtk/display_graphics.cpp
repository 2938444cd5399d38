#include "platform/gtk/display_graphics.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace purrlo::platform {

bool display_offers_direct_rendering() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display)
    return false;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    int opcode = 0;
    int event = 0;
    int error = 0;
    return XQueryExtension(gdk_x11_display_get_xdisplay(display), "DRI3", &opcode, &event,
                           &error) != 0;
  }
#endif
  return true;
}

}  // namespace purrlo::platform
