/*
 * Asks GDK's X11 backend for what the toolkit needs from the X server, and does nothing on other
 * backends. A StackingWatch hooks a filter onto the root window; each property change there is
 * compared with three atoms looked up at construction, and a match runs the callback synchronously
 * inside GDK's event handling.
 */
#include "platform/gtk/x11_display.h"

#include <gdk/gdkx.h>

namespace purrlo::platform {

bool is_x11_display(GdkDisplay* display) {
  return display && GDK_IS_X11_DISPLAY(display);
}

guint32 x11_server_time(GtkWidget* window) {
  GdkWindow* native = gtk_widget_get_window(window);
  // A widget has no GdkWindow until it is realized, so null is an ordinary case here.
  if (!native || !GDK_IS_X11_WINDOW(native))
    return GDK_CURRENT_TIME;
  return gdk_x11_get_server_time(native);
}

StackingWatch::StackingWatch(GdkDisplay* display, std::function<void()> changed)
    : changed_(std::move(changed)) {
  // root_ stays null here, which tells the destructor that no filter was installed.
  if (!is_x11_display(display))
    return;
  root_ = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  const char* names[] = {"_NET_CLIENT_LIST_STACKING", "_NET_CURRENT_DESKTOP",
                         "_NET_ACTIVE_WINDOW"};
  for (std::size_t index = 0; index < 3; ++index)
    atoms_[index] = gdk_x11_get_xatom_by_name_for_display(display, names[index]);
  // Other parts of GDK may listen on the root too: add to its mask, never replace it.
  gdk_window_set_events(root_, static_cast<GdkEventMask>(gdk_window_get_events(root_) |
                                                         GDK_PROPERTY_CHANGE_MASK));
  // GDK keeps the raw `this`, so the object must stay at its address until the destructor removes
  // this same function and data pair.
  gdk_window_add_filter(root_, on_event, this);
}

StackingWatch::~StackingWatch() {
  if (root_)
    gdk_window_remove_filter(root_, on_event, this);
}

GdkFilterReturn StackingWatch::on_event(GdkXEvent* event, GdkEvent*, gpointer self) {
  const auto* xevent = static_cast<const XEvent*>(event);
  auto& watch = *static_cast<StackingWatch*>(self);
  if (xevent->type == PropertyNotify) {
    for (const unsigned long atom : watch.atoms_)
      if (xevent->xproperty.atom == atom) {
        // One PropertyNotify names one atom, so an event runs the callback at most once.
        watch.changed_();
        break;
      }
  }
  // The event is only observed: GDK goes on to handle it as usual.
  return GDK_FILTER_CONTINUE;
}

}  // namespace purrlo::platform
