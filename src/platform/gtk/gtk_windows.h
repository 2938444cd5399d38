#pragma once

// One top-level window holding a web view, with the desktop behaviour the window table asks for.
// Event-loop thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/gtk/rules/frame_requests.h"
#include "platform/gtk/window_shape.h"
#include "platform/gtk/window_sight.h"
#include "platform/toolkit.h"

namespace purrlo::platform {

class AppWindow {
 public:
  // The window is realised but not shown, and has no view yet. `on_destroyed` runs once when the
  // native window goes away, whoever destroyed it.
  AppWindow(const WindowDefinition& definition, std::function<void()> on_destroyed);
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;
  ~AppWindow();

  const WindowDefinition& definition() const { return definition_; }
  // The web view, once attached (a floating or fresh reference: the window takes it).
  WebKitWebView* view() const { return view_; }
  void attach_view(WebKitWebView* view);
  GtkWindow* native() const { return window_; }
  void set_handlers(WindowHandlers handlers) { handlers_ = std::move(handlers); }
  // Runs whenever `sight` changes.
  void set_sight_listener(std::function<void()> listener) { sight_listener_ = std::move(listener); }
  WindowSight sight() const;
  void picture_shown(std::string_view key);

  Status show();
  Status hide();
  Status focus();
  Status unminimize();
  bool visible() const;
  Point outer_position() const;
  Size outer_size() const;
  double scale_factor() const;
  Status set_outer_position(Point position);
  Status set_outer_size(Size size);
  Status set_always_on_top(bool enabled);
  Status set_visible_on_all_workspaces(bool enabled);
  Status set_title(const std::string& title);
  Status start_dragging();
  std::optional<Monitor> current_monitor() const;
  void destroy();

 private:
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  static gboolean on_map(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_flush(gpointer self);
  static gboolean on_limit(gpointer self);
  static gboolean on_pointer_event(GtkWidget* widget, GdkEvent* event, gpointer self);

  int scale() const;
  bool placed() const;  // mapped with a native window the desktop has positioned
  // Placed and past the map: moves and resizes go through the window manager one at a time.
  bool settled() const;
  // The outer frame in logical pixels as the window system reports it now.
  GdkRectangle frame_extents() const;
  Rect shown_frame() const;    // the same as a Rect
  Rect current_frame() const;  // what the host last asked for until it shows, else the shown one
  void resize_client(int outer_width, int outer_height);  // logical
  void schedule_flush();
  void flush_frames();   // hands the waiting frame to the window system when nothing is in flight
  void stop_requests();  // drops what waits or is in flight
  Size decoration_size() const;  // logical frame minus client size
  void apply_size_hints(int client_width, int client_height);

  WindowDefinition definition_;
  GtkWindow* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;
  WindowHandlers handlers_;
  std::function<void()> on_destroyed_;
  bool destroyed_ = false;
  // Wayland gives clients no global positions: there moves are left to the compositor and none
  // are reported.
  bool global_positions_ = true;
  std::unique_ptr<WindowShape> shape_;  // transparent windows only
  std::unique_ptr<WindowSightWatch> sight_watch_;  // transparent windows only
  std::function<void()> sight_listener_;
  // While hidden, the logical place to show the window at.
  std::optional<GdkPoint> hidden_position_;
  FrameRequests requests_;  // logical outer frames, while shown
  guint flush_source_ = 0;
  guint limit_source_ = 0;
  std::optional<Point> last_reported_;  // physical, the last position passed to "moved"
  // Where the last primary press held the window: pointer minus outer origin, logical pixels.
  std::optional<GdkPoint> press_grip_;
  // While the window follows the pointer (X11): the grip it is held by.
  std::optional<GdkPoint> drag_grip_;
};

Monitor describe_monitor(GdkMonitor* monitor, int index);
std::vector<Monitor> list_monitors();

}  // namespace purrlo::platform
