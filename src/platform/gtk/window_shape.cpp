/*
 * Cuts a window to the drawn pixels of its web page while the screen has no compositor. The
 * compositor state sets whether cutting is on, and each picture announced by the page then goes
 * one of two ways: a kept outline is applied at once, or an asynchronous snapshot is turned into a
 * region, kept under the picture's name and applied. At most one snapshot is on its way for a
 * shape, and its callback reaches the shape only while its cancellable is uncancelled.
 */
#include "platform/gtk/window_shape.h"

#include <cmath>

#include "platform/gtk/rules/cut_out.h"
#include "platform/gtk/x11_display.h"

namespace purrlo::platform {

namespace {

// Outlives the shape when the window goes away mid-snapshot: the answer then only finds the
// cancelled flag.
struct PendingSnapshot {
  // Not owned, and valid only until the cancellable is cancelled, which the destructor does.
  WindowShape* shape;
  // A reference of its own, because `cancel_snapshot` drops the shape's one before the callback
  // reads the flag.
  GObjectPtr<GCancellable> cancellable;
};

// The outline of a snapshot in the window's own (logical) pixels.
cairo_region_t* outline_of(cairo_surface_t* surface) {
  // The caller owns the returned region and still owns the surface.
  cairo_region_t* region = cairo_region_create();
  cairo_surface_t* image = cairo_surface_map_to_image(surface, nullptr);
  if (cairo_image_surface_get_format(image) == CAIRO_FORMAT_ARGB32) {
    cairo_surface_flush(image);
    double scale_x = 1;
    double scale_y = 1;
    cairo_surface_get_device_scale(surface, &scale_x, &scale_y);
    const auto runs = outline_runs(cairo_image_surface_get_data(image),
                                   cairo_image_surface_get_width(image),
                                   cairo_image_surface_get_height(image),
                                   static_cast<std::size_t>(cairo_image_surface_get_stride(image)));
    // Each run counts as one pixel row. At scale 2, a run at x 3, y 5 and width 2 gives left 1,
    // right 3, top 2 and bottom 3, so a 2 by 1 rectangle.
    for (const Rect& run : runs) {
      // Device pixels to the window's: a logical pixel belongs when any of its device pixels does.
      const int left = static_cast<int>(std::floor(run.x / scale_x));
      const int right = static_cast<int>(std::ceil((run.x + run.width) / scale_x));
      const int top = static_cast<int>(std::floor(run.y / scale_y));
      const int bottom = static_cast<int>(std::ceil((run.y + 1) / scale_y));
      const cairo_rectangle_int_t rect{left, top, right - left, bottom - top};
      cairo_region_union_rectangle(region, &rect);
    }
  } else {
    // No alpha to read: the whole snapshot counts.
    const cairo_rectangle_int_t rect{0, 0, cairo_image_surface_get_width(image),
                                     cairo_image_surface_get_height(image)};
    cairo_region_union_rectangle(region, &rect);
  }
  cairo_surface_unmap_image(surface, image);
  return region;
}

}  // namespace

WindowShape::WindowShape(GtkWindow* window, std::function<void()> changed)
    : window_(window),
      changed_(std::move(changed)),
      screen_(gtk_widget_get_screen(GTK_WIDGET(window))) {
  composited_handler_ =
      g_signal_connect(screen_, "composited-changed", G_CALLBACK(on_composited_changed), this);
  // Sets the first state without running `changed_`, so the creator reads `cut_out()` itself.
  follow_compositor();
}

WindowShape::~WindowShape() {
  // The callback of a cancelled snapshot still comes later, and the flag keeps it away from this
  // freed object.
  cancel_snapshot();
  g_signal_handler_disconnect(screen_, composited_handler_);
}

void WindowShape::set_view(WebKitWebView* view) {
  view_ = view;
}

void WindowShape::on_composited_changed(GdkScreen*, gpointer self) {
  auto& shape = *static_cast<WindowShape*>(self);
  const bool was_cut_out = shape.cut_out_;
  shape.follow_compositor();
  // Runs after the shape and the flag are up to date, and only when the mode really flipped.
  if (shape.cut_out_ != was_cut_out && shape.changed_)
    shape.changed_();
}

void WindowShape::follow_compositor() {
  // A Wayland compositor always blends; shapes are an X11 matter.
  cut_out_ = is_x11_display(gdk_screen_get_display(screen_)) && !gdk_screen_is_composited(screen_);
  if (!cut_out_) {
    cancel_snapshot();
    kept_.clear();
    kept_order_.clear();
    if (shaped_)
      apply(nullptr);
    return;
  }
  // An empty region hides everything, whereas a null one would make the window whole. A window
  // already shaped keeps its outline.
  if (!shaped_)
    apply(Region(cairo_region_create()));  // nothing shows until the page has drawn something
}

void WindowShape::cancel_snapshot() {
  if (snapshot_in_flight_) {
    g_cancellable_cancel(snapshot_in_flight_.get());
    snapshot_in_flight_.reset();
  }
  snapshot_again_ = false;
}

void WindowShape::picture_shown(std::string_view key) {
  if (!cut_out_)
    return;
  // Stored before any return, so a repeat after the current snapshot asks for the newest picture.
  latest_key_ = std::string(key);
  if (!key.empty()) {
    if (const auto found = kept_.find(key); found != kept_.end()) {
      // A copy, since `apply` takes ownership and the kept outline must serve again.
      apply(Region(cairo_region_copy(found->second.get())));
      return;
    }
  }
  if (snapshot_in_flight_) {
    // A flag is enough, not a queue: if B and C come during A's snapshot, only C is asked for
    // afterwards.
    snapshot_again_ = true;
    return;
  }
  take_snapshot();
}

void WindowShape::take_snapshot() {
  if (!view_ || !gtk_widget_get_mapped(GTK_WIDGET(window_)))
    return;
  // Fixes the name now, as `latest_key_` may move on before the answer comes.
  snapshot_key_ = latest_key_;
  snapshot_again_ = false;
  snapshot_in_flight_ = adopt(g_cancellable_new());
  auto* pending = new PendingSnapshot{this, retain(snapshot_in_flight_.get())};
  webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
                               snapshot_in_flight_.get(), on_snapshot, pending);
}

void WindowShape::on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes back the object made in `take_snapshot`, so it is freed on either path.
  std::unique_ptr<PendingSnapshot> pending(static_cast<PendingSnapshot*>(data));
  GError* raw_error = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &raw_error);
  GErrorPtr error(raw_error);
  // Checks the flag rather than the error: a snapshot may have succeeded just before the cancel,
  // and then its surface must be freed without touching the shape.
  if (g_cancellable_is_cancelled(pending->cancellable.get())) {
    if (surface)
      cairo_surface_destroy(surface);
    return;
  }
  pending->shape->snapshot_taken(surface);
}

void WindowShape::snapshot_taken(cairo_surface_t* surface) {
  // Cleared first, or the `picture_shown` call below would see a snapshot in flight and never
  // start the next.
  snapshot_in_flight_.reset();
  if (!surface) {
    // Better a dark box around the pet than no pet at all.
    apply(nullptr);
    return;
  }
  Region region(outline_of(surface));
  cairo_surface_destroy(surface);
  const bool newer_came = snapshot_again_;
  // A picture that came while the snapshot was on its way may be in it already: the outline is
  // shown but kept under no name.
  if (!newer_came && !snapshot_key_.empty())
    keep(snapshot_key_, region.get());
  apply(std::move(region));
  // Passes a copy because `picture_shown` overwrites `latest_key_` while still reading its
  // argument.
  if (newer_came)
    picture_shown(std::string(latest_key_));
}

void WindowShape::keep(const std::string& key, const cairo_region_t* region) {
  // A second entry for a name would put it in `kept_order_` twice and upset the dropping of old
  // outlines.
  if (kept_.contains(key))
    return;
  // Age counts from the first keep, not the last use. The name is erased from the map before the
  // pop, which destroys the string.
  if (kept_.size() >= kKeptOutlines) {
    kept_.erase(kept_order_.front());
    kept_order_.pop_front();
  }
  kept_.emplace(key, Region(cairo_region_copy(region)));
  kept_order_.push_back(key);
}

void WindowShape::apply(Region region) {
  // Spares the window system an unchanged shape. A null region always goes through.
  if (region && applied_ && cairo_region_equal(region.get(), applied_.get()))
    return;
  GtkWidget* widget = GTK_WIDGET(window_);
  // The first shape limits what is drawn, the second where the pointer hits, so clicks beside the
  // outline reach what lies beneath.
  gtk_widget_shape_combine_region(widget, region.get());
  gtk_widget_input_shape_combine_region(widget, region.get());
  // Must come before the move, which leaves `region` null.
  shaped_ = region != nullptr;
  applied_ = std::move(region);
}

}  // namespace purrlo::platform
