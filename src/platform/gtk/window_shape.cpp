#include "platform/gtk/window_shape.h"

#include "platform/gtk/x11_display.h"

namespace purrlo::platform {

namespace {

// The pet's animations run at 24 frames per second; the shape never needs to change faster.
constexpr guint kFramePeriodMs = 42;

// Outlives the shape when the window goes away mid-snapshot: the answer then only finds the
// cancelled flag.
struct PendingSnapshot {
  WindowShape* shape;
  GObjectPtr<GCancellable> cancellable;
};

}  // namespace

WindowShape::WindowShape(GtkWindow* window)
    : window_(window), screen_(gtk_widget_get_screen(GTK_WIDGET(window))) {
  composited_handler_ =
      g_signal_connect(screen_, "composited-changed", G_CALLBACK(on_composited_changed), this);
  follow_compositor();
}

WindowShape::~WindowShape() {
  stop();
  g_signal_handler_disconnect(screen_, composited_handler_);
}

void WindowShape::set_view(WebKitWebView* view) {
  view_ = view;
}

void WindowShape::on_composited_changed(GdkScreen*, gpointer self) {
  static_cast<WindowShape*>(self)->follow_compositor();
}

void WindowShape::follow_compositor() {
  // A Wayland compositor always blends; shapes are an X11 matter.
  const bool needs_shape =
      is_x11_display(gdk_screen_get_display(screen_)) && !gdk_screen_is_composited(screen_);
  if (!needs_shape) {
    stop();
    if (shaped_)
      apply(nullptr);
    return;
  }
  if (!shaped_)
    apply(Region(cairo_region_create()));  // nothing shows until the page has drawn something
  if (!tick_source_)
    tick_source_ = g_timeout_add(kFramePeriodMs, on_tick, this);
}

void WindowShape::stop() {
  if (tick_source_) {
    g_source_remove(tick_source_);
    tick_source_ = 0;
  }
  if (snapshot_in_flight_) {
    g_cancellable_cancel(snapshot_in_flight_.get());
    snapshot_in_flight_.reset();
  }
}

gboolean WindowShape::on_tick(gpointer self) {
  static_cast<WindowShape*>(self)->take_snapshot();
  return G_SOURCE_CONTINUE;
}

void WindowShape::take_snapshot() {
  if (!view_ || snapshot_in_flight_ || !gtk_widget_get_mapped(GTK_WIDGET(window_)))
    return;
  snapshot_in_flight_ = adopt(g_cancellable_new());
  auto* pending = new PendingSnapshot{this, retain(snapshot_in_flight_.get())};
  webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                               snapshot_in_flight_.get(), on_snapshot, pending);
}

void WindowShape::on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingSnapshot> pending(static_cast<PendingSnapshot*>(data));
  GError* raw_error = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &raw_error);
  GErrorPtr error(raw_error);
  if (g_cancellable_is_cancelled(pending->cancellable.get())) {
    if (surface)
      cairo_surface_destroy(surface);
    return;
  }
  WindowShape& shape = *pending->shape;
  shape.snapshot_in_flight_.reset();
  if (!surface) {
    // Better a dark box around the pet than no pet at all.
    shape.apply(nullptr);
    return;
  }
  // Pixels more than half opaque belong to the shape.
  Region region(gdk_cairo_region_create_from_surface(surface));
  cairo_surface_destroy(surface);
  shape.apply(std::move(region));
}

void WindowShape::apply(Region region) {
  if (region && applied_ && cairo_region_equal(region.get(), applied_.get()))
    return;
  GtkWidget* widget = GTK_WIDGET(window_);
  gtk_widget_shape_combine_region(widget, region.get());
  gtk_widget_input_shape_combine_region(widget, region.get());
  shaped_ = region != nullptr;
  applied_ = std::move(region);
}

}  // namespace purrlo::platform
