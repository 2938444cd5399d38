/*
 * Combines three facts about a window, mapped, minimised and covered, into one answer on whether
 * it can be seen. GTK events supply the first two directly, while the third comes from comparing
 * the window's frame with the stacking list in an idle callback. All of them pass through
 * `update`, which reports only a change of the combined answer.
 */
#include "platform/gtk/window_sight.h"

#include "platform/gtk/rules/cut_out.h"

namespace purrlo::platform {

namespace {

// One connection for the list, whichever windows ask.
std::shared_ptr<DesktopWindows> shared_window_list() {
  // Made on the first request from an X11 window and then held for the life of the process.
  static const std::shared_ptr<DesktopWindows> list = create_system_desktop_windows();
  return list;
}

}  // namespace

WindowSightWatch::WindowSightWatch(GtkWindow* window, std::function<void()> changed)
    : window_(window), changed_(std::move(changed)) {
  GtkWidget* widget = GTK_WIDGET(window_);
  // The window may be mapped already, and no event would tell of that.
  mapped_ = gtk_widget_get_mapped(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  // Elsewhere `windows_` stays null, so no check is ever scheduled and `covered_` stays false.
  if (is_x11_display(display)) {
    windows_ = shared_window_list();
    stacking_ = std::make_unique<StackingWatch>(display, [this] { schedule_check(); });
  }
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(window_, "unmap-event", G_CALLBACK(on_unmap), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
}

WindowSightWatch::~WindowSightWatch() {
  // The idle source holds a bare pointer to this object and must not outlive it.
  if (check_source_)
    g_source_remove(check_source_);
  g_signal_handlers_disconnect_by_data(window_, this);
}

gboolean WindowSightWatch::on_map(GtkWidget*, GdkEvent*, gpointer self) {
  auto& watch = *static_cast<WindowSightWatch*>(self);
  // Uses the last known `covered_` until the check scheduled next brings a fresh one.
  watch.update(true, watch.minimised_, watch.covered_);
  watch.schedule_check();
  return false;
}

gboolean WindowSightWatch::on_unmap(GtkWidget*, GdkEvent*, gpointer self) {
  auto& watch = *static_cast<WindowSightWatch*>(self);
  watch.update(false, watch.minimised_, watch.covered_);
  return false;
}

gboolean WindowSightWatch::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto& watch = *static_cast<WindowSightWatch*>(self);
  // A withdrawn window counts as minimised too.
  const bool minimised =
      (event->new_window_state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) != 0;
  watch.update(watch.mapped_, minimised, watch.covered_);
  return false;
}

void WindowSightWatch::schedule_check() {
  if (!windows_ || check_source_)
    return;
  // Once per burst of events: a restack comes with several property changes and configures.
  check_source_ = g_idle_add(on_check, this);
}

gboolean WindowSightWatch::on_check(gpointer self) {
  auto& watch = *static_cast<WindowSightWatch*>(self);
  // Cleared first because the source ends with this call. A stale id would block later checks and
  // be removed again by the destructor.
  watch.check_source_ = 0;
  watch.check_covered();
  return G_SOURCE_REMOVE;
}

void WindowSightWatch::check_covered() {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  // Covering means nothing for an unmapped window, so the old answer is dropped.
  if (!native || !mapped_) {
    update(mapped_, minimised_, false);
    return;
  }
  GdkRectangle frame{};
  gdk_window_get_frame_extents(native, &frame);
  auto list = windows_->list();
  // Without a list (no window manager) nothing is known to hide the window.
  const bool covered =
      list && hidden_behind_others(*list, PointRect{static_cast<double>(frame.x),
                                                    static_cast<double>(frame.y),
                                                    static_cast<double>(frame.width),
                                                    static_cast<double>(frame.height)});
  update(mapped_, minimised_, covered);
}

void WindowSightWatch::update(bool mapped, bool minimised, bool covered) {
  const bool was_seen = seen();
  mapped_ = mapped;
  minimised_ = minimised;
  covered_ = covered;
  // Compares the combined answer: minimising a window that is already covered leaves it unseen, so
  // nothing is reported. The callback comes last and finds all three fields updated.
  if (seen() != was_seen && changed_)
    changed_();
}

}  // namespace purrlo::platform
