#pragma once

// Keeps a transparent window transparent on a desktop without a compositor. There the X server
// shows an ARGB window's transparent pixels as black, so the window is cut (bounding and input
// shape, X Shape extension through GDK) to the pixels its page draws, from snapshots of the web
// view taken at most once per animation frame. With a compositor the window stays whole. It
// follows the screen's compositor coming and going. Event-loop thread only.

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/gtk/gobject_ptr.h"

namespace purrlo::platform {

class WindowShape {
 public:
  explicit WindowShape(GtkWindow* window);
  WindowShape(const WindowShape&) = delete;
  WindowShape& operator=(const WindowShape&) = delete;
  ~WindowShape();

  void set_view(WebKitWebView* view);

 private:
  struct RegionFree {
    void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
  };
  using Region = std::unique_ptr<cairo_region_t, RegionFree>;

  static void on_composited_changed(GdkScreen* screen, gpointer self);
  static gboolean on_tick(gpointer self);
  static void on_snapshot(GObject* view, GAsyncResult* result, gpointer pending);

  void follow_compositor();
  void stop();
  void take_snapshot();
  // Cuts the window to `region`, or makes it whole again with none.
  void apply(Region region);

  GtkWindow* window_;
  WebKitWebView* view_ = nullptr;
  GdkScreen* screen_;
  gulong composited_handler_ = 0;
  guint tick_source_ = 0;
  GObjectPtr<GCancellable> snapshot_in_flight_;  // none while no snapshot is on its way
  bool shaped_ = false;
  Region applied_;  // the shape set now, while shaped
};

}  // namespace purrlo::platform
