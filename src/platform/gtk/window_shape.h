#pragma once

// Keeps a transparent window transparent on a desktop without a compositor. There the X server
// shows an ARGB window's stored colours, black where nothing is drawn, so the window is cut
// (bounding and input shape, X Shape extension through GDK) to the opaque pixels its page draws.
// The outline is taken from a snapshot of the web view whenever the page says it shows a new
// picture, never on a clock, and kept under the picture's name, so a picture seen before costs no
// snapshot. With a compositor the window stays whole. It follows the screen's compositor coming
// and going. Event-loop thread only.

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gtk/gobject_ptr.h"

namespace purrlo::platform {

class WindowShape {
 public:
  // `changed` runs when the window becomes cut out or whole.
  WindowShape(GtkWindow* window, std::function<void()> changed);
  WindowShape(const WindowShape&) = delete;
  WindowShape& operator=(const WindowShape&) = delete;
  ~WindowShape();

  void set_view(WebKitWebView* view);
  // Cut to the page's outline: no compositor blends the window.
  bool cut_out() const { return cut_out_; }
  // The page shows a new picture, named by `key` (empty: not worth keeping).
  void picture_shown(std::string_view key);

  // Outlines kept, the oldest dropped first: every frame of the largest stock set with a few
  // motion offsets each.
  static constexpr std::size_t kKeptOutlines = 256;

 private:
  struct RegionFree {
    void operator()(cairo_region_t* region) const { cairo_region_destroy(region); }
  };
  using Region = std::unique_ptr<cairo_region_t, RegionFree>;

  static void on_composited_changed(GdkScreen* screen, gpointer self);
  static void on_snapshot(GObject* view, GAsyncResult* result, gpointer pending);

  void follow_compositor();
  void cancel_snapshot();
  void take_snapshot();
  void snapshot_taken(cairo_surface_t* surface);
  void keep(const std::string& key, const cairo_region_t* region);
  // Cuts the window to `region`, or makes it whole again with none.
  void apply(Region region);

  GtkWindow* window_;
  std::function<void()> changed_;
  WebKitWebView* view_ = nullptr;
  GdkScreen* screen_;
  gulong composited_handler_ = 0;
  bool cut_out_ = false;
  GObjectPtr<GCancellable> snapshot_in_flight_;  // none while no snapshot is on its way
  std::string snapshot_key_;                     // the picture the snapshot in flight is of
  bool snapshot_again_ = false;  // another picture came while it was on its way
  std::string latest_key_;
  std::map<std::string, Region, std::less<>> kept_;
  std::deque<std::string> kept_order_;  // oldest first
  bool shaped_ = false;
  Region applied_;  // the shape set now, while shaped
};

}  // namespace purrlo::platform
