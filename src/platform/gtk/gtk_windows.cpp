#include "platform/gtk/gtk_windows.h"

#include <cmath>

#include "platform/gtk/x11_display.h"
#include "util/rounding.h"

namespace purrlo::platform {

namespace {

Rect physical(const GdkRectangle& logical, int scale) {
  return {logical.x * scale, logical.y * scale, logical.width * scale, logical.height * scale};
}

int to_logical(std::int32_t physical_pixels, int scale) {
  return util::round_to_i32(static_cast<double>(physical_pixels) / scale);
}

}  // namespace

AppWindow::AppWindow(const WindowDefinition& definition, std::function<void()> on_destroyed)
    : definition_(definition), on_destroyed_(std::move(on_destroyed)) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, definition.title.c_str());
  gtk_window_set_default_size(window_, definition.size.width, definition.size.height);
  gtk_window_set_decorated(window_, definition.decorations);
  gtk_window_set_skip_taskbar_hint(window_, definition.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, definition.skip_taskbar);
  gtk_window_set_keep_above(window_, definition.always_on_top);
  gtk_window_set_accept_focus(window_, true);
  gtk_window_set_focus_on_map(window_, definition.focus);
  global_positions_ = is_x11_display(gtk_widget_get_display(GTK_WIDGET(window_)));
  if (definition.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), true);
  }
  if (!definition.decorations)
    gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_NORMAL);
  apply_size_hints(definition.size.width, definition.size.height);

  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  // A native window from the start, so monitor queries work before the first show.
  gtk_widget_realize(GTK_WIDGET(window_));
  if (definition.transparent) {
    const auto sight_changed = [this] {
      if (sight_listener_)
        sight_listener_();
    };
    shape_ = std::make_unique<WindowShape>(window_, sight_changed);
    sight_watch_ = std::make_unique<WindowSightWatch>(window_, sight_changed);
  }
}

WindowSight AppWindow::sight() const {
  if (!sight_watch_)
    return {.seen = visible(), .cut_out = false};
  return {.seen = sight_watch_->seen(), .cut_out = shape_->cut_out()};
}

void AppWindow::picture_shown(std::string_view key) {
  if (shape_)
    shape_->picture_shown(key);
}

void AppWindow::attach_view(WebKitWebView* view) {
  if (view_ || destroyed_)
    return;
  view_ = view;
  // Ahead of the view's own handlers, which take the pointer events.
  for (const char* signal :
       {"button-press-event", "button-release-event", "motion-notify-event", "grab-broken-event"})
    g_signal_connect(view_, signal, G_CALLBACK(on_pointer_event), this);
  if (shape_)
    shape_->set_view(view_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  // The view is the window's focus widget from the start, so activating the window gives the
  // page keyboard focus.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

AppWindow::~AppWindow() {
  stop_requests();
  sight_watch_.reset();
  shape_.reset();
  if (destroyed_)
    return;
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
}

void AppWindow::destroy() {
  if (!destroyed_)
    gtk_widget_destroy(GTK_WIDGET(window_));
}

void AppWindow::apply_size_hints(int client_width, int client_height) {
  GdkGeometry geometry{};
  int hints = 0;
  if (!definition_.resizable) {
    // Fixed for the user, yet resizable by the host: the hints follow every host resize.
    geometry.min_width = geometry.max_width = client_width;
    geometry.min_height = geometry.max_height = client_height;
    hints = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  } else if (definition_.min_size) {
    geometry.min_width = definition_.min_size->width;
    geometry.min_height = definition_.min_size->height;
    hints = GDK_HINT_MIN_SIZE;
  }
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

int AppWindow::scale() const {
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

double AppWindow::scale_factor() const {
  return scale();
}

bool AppWindow::placed() const {
  return gtk_widget_get_mapped(GTK_WIDGET(window_)) && gtk_widget_get_window(GTK_WIDGET(window_));
}

bool AppWindow::settled() const {
  return placed() && !hidden_position_;
}

GdkRectangle AppWindow::frame_extents() const {
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window_)), &frame);
  return frame;
}

Rect AppWindow::shown_frame() const {
  const GdkRectangle frame = frame_extents();
  return {frame.x, frame.y, frame.width, frame.height};
}

Rect AppWindow::current_frame() const {
  // Asks the X server only when nothing asked is on its way: a motion's steps come every frame.
  if (auto asked = requests_.asked())
    return *asked;
  return shown_frame();
}

void AppWindow::resize_client(int outer_width, int outer_height) {
  const Size decoration = decoration_size();
  const int width = std::max(1, outer_width - decoration.width);
  const int height = std::max(1, outer_height - decoration.height);
  apply_size_hints(width, height);
  gtk_window_resize(window_, width, height);
}

void AppWindow::schedule_flush() {
  // Later in this turn of the loop, before GTK lays the window out: a move and a resize asked
  // together go out as one request.
  if (flush_source_ == 0)
    flush_source_ = g_idle_add_full(G_PRIORITY_HIGH_IDLE, on_flush, this, nullptr);
}

void AppWindow::flush_frames() {
  if (!placed())
    return;
  const Rect shown = shown_frame();
  const auto frame = requests_.next(shown, g_get_monotonic_time());
  if (!frame)
    return;
  if (frame->width != shown.width || frame->height != shown.height)
    resize_client(frame->width, frame->height);
  if (frame->x != shown.x || frame->y != shown.y)
    gtk_window_move(window_, frame->x, frame->y);
  // Should the window system never show it, what waits goes out once the frame has had its time.
  if (limit_source_ != 0)
    g_source_remove(limit_source_);
  limit_source_ = g_timeout_add(FrameRequests::kLimitUs / 1000 + 1, on_limit, this);
}

gboolean AppWindow::on_flush(gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  self->flush_source_ = 0;
  self->flush_frames();
  return G_SOURCE_REMOVE;
}

gboolean AppWindow::on_limit(gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  self->limit_source_ = 0;
  self->flush_frames();
  return G_SOURCE_REMOVE;
}

void AppWindow::stop_requests() {
  requests_.forget();
  for (guint* source : {&flush_source_, &limit_source_}) {
    if (*source != 0)
      g_source_remove(*source);
    *source = 0;
  }
}

Size AppWindow::decoration_size() const {
  if (!placed())
    return {};
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  const GdkRectangle frame = frame_extents();
  return {std::max(0, frame.width - gdk_window_get_width(native)),
          std::max(0, frame.height - gdk_window_get_height(native))};
}

Status AppWindow::show() {
  if (hidden_position_)
    gtk_window_move(window_, hidden_position_->x, hidden_position_->y);
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

Status AppWindow::hide() {
  if (!gtk_widget_get_visible(GTK_WIDGET(window_)))
    return {};
  // GTK forgets a hidden window's place and lets the window manager choose anew on the next
  // show; the pet must come back where it was.
  if (settled()) {
    const Rect shown = shown_frame();
    const Rect frame = requests_.current(shown);
    hidden_position_ = GdkPoint{frame.x, frame.y};
    // A size still waiting is the window's size when it comes back.
    if (frame.width != shown.width || frame.height != shown.height)
      resize_client(frame.width, frame.height);
  }
  stop_requests();
  drag_grip_.reset();
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

Status AppWindow::focus() {
  gtk_window_present_with_time(window_, x11_server_time(GTK_WIDGET(window_)));
  // Presenting activates only the window; without this the page's document stays unfocused and
  // typing goes nowhere.
  if (view_)
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

Status AppWindow::unminimize() {
  gtk_window_deiconify(window_);
  return {};
}

bool AppWindow::visible() const {
  return gtk_widget_get_visible(GTK_WIDGET(window_));
}

Point AppWindow::outer_position() const {
  const int factor = scale();
  // Until the window manager has mapped it, a shown window is still going to its hidden place.
  std::optional<GdkPoint> logical = hidden_position_;
  if (settled()) {
    const Rect frame = current_frame();
    logical = GdkPoint{frame.x, frame.y};
  }
  if (!logical) {
    GdkPoint position{};
    gtk_window_get_position(window_, &position.x, &position.y);
    logical = position;
  }
  return {logical->x * factor, logical->y * factor};
}

Size AppWindow::outer_size() const {
  const int factor = scale();
  if (placed()) {
    const Rect frame = current_frame();
    return {frame.width * factor, frame.height * factor};
  }
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  return {width * factor, height * factor};
}

Status AppWindow::set_outer_position(Point position) {
  if (!global_positions_)
    return {};
  const int factor = scale();
  const GdkPoint logical{to_logical(position.x, factor), to_logical(position.y, factor)};
  if (settled()) {
    requests_.ask(Point{logical.x, logical.y}, std::nullopt, current_frame());
    schedule_flush();
    return {};
  }
  hidden_position_ = logical;
  gtk_window_move(window_, logical.x, logical.y);
  return {};
}

Status AppWindow::set_outer_size(Size size) {
  if (size.width <= 0 || size.height <= 0)
    return util::fail("invalid window size");
  const int factor = scale();
  const Size outer{to_logical(size.width, factor), to_logical(size.height, factor)};
  if (settled()) {
    requests_.ask(std::nullopt, outer, current_frame());
    schedule_flush();
    return {};
  }
  resize_client(outer.width, outer.height);
  return {};
}

Status AppWindow::set_always_on_top(bool enabled) {
  gtk_window_set_keep_above(window_, enabled);
  return {};
}

Status AppWindow::set_title(const std::string& title) {
  gtk_window_set_title(window_, title.c_str());
  return {};
}

Status AppWindow::set_visible_on_all_workspaces(bool enabled) {
  if (enabled)
    gtk_window_stick(window_);
  else
    gtk_window_unstick(window_);
  return {};
}

Status AppWindow::start_dragging() {
  if (!placed())
    return util::fail("window is not shown");
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer)
    return util::fail("no pointer device");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  if (global_positions_) {
    // On X the window follows the pointer itself, held where the press took it. A window
    // manager's move would take the pointer from the page (the page never hears the release and
    // misses the next press) and would start only from where the pointer is by the time it hears
    // of the drag, a distance behind.
    GdkModifierType buttons{};
    gdk_device_get_state(pointer, gtk_widget_get_window(GTK_WIDGET(window_)), nullptr, &buttons);
    if ((buttons & GDK_BUTTON1_MASK) == 0)
      return {};  // released already: nothing to follow
    const Rect frame = current_frame();
    drag_grip_ = press_grip_.value_or(GdkPoint{x - frame.x, y - frame.y});
    return {};
  }
  // The window manager moves the window from here on; nothing asked before lands as asked.
  stop_requests();
  // The request comes from a page message, not a GTK event, so there is no event time to reuse.
  gtk_window_begin_move_drag(window_, 1, x, y, x11_server_time(GTK_WIDGET(window_)));
  return {};
}

std::optional<Monitor> AppWindow::current_monitor() const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!native)
    return std::nullopt;
  GdkMonitor* monitor = nullptr;
  if (!placed() && hidden_position_) {
    // Not on screen yet: the monitor it will appear on.
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    monitor = gdk_display_get_monitor_at_point(display, hidden_position_->x + width / 2,
                                               hidden_position_->y + height / 2);
  } else if (!placed()) {
    // Never placed: its native window waits at 0,0, which is on whichever monitor sits there;
    // the desktop opens new windows on the primary one.
    monitor = gdk_display_get_primary_monitor(display);
    if (!monitor)
      monitor = gdk_display_get_monitor(display, 0);
  } else {
    monitor = gdk_display_get_monitor_at_window(display, native);
  }
  if (!monitor)
    return std::nullopt;
  const int count = gdk_display_get_n_monitors(display);
  for (int index = 0; index < count; ++index) {
    if (gdk_display_get_monitor(display, index) == monitor)
      return describe_monitor(monitor, index);
  }
  return describe_monitor(monitor, 0);
}

gboolean AppWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  if (!self->placed()) {
    self->stop_requests();
    return false;
  }
  const Rect frame = self->shown_frame();
  self->requests_.observe(frame);
  if (self->requests_.waiting())
    self->schedule_flush();
  if (!self->global_positions_)
    return false;
  const int factor = self->scale();
  const Point position{frame.x * factor, frame.y * factor};
  if (self->last_reported_ != position) {
    self->last_reported_ = position;
    if (self->handlers_.moved)
      self->handlers_.moved(position);
  }
  return false;
}

gboolean AppWindow::on_pointer_event(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  // Seen here before the page sees it; never consumed.
  switch (event->type) {
    case GDK_BUTTON_PRESS:
      if (event->button.button == 1 && self->placed()) {
        const Rect frame = self->current_frame();
        self->press_grip_ = GdkPoint{static_cast<int>(std::lround(event->button.x_root)) - frame.x,
                                     static_cast<int>(std::lround(event->button.y_root)) - frame.y};
      }
      break;
    case GDK_MOTION_NOTIFY:
      if (self->drag_grip_ && self->settled()) {
        // The press's implicit grab brings every motion here until the release, wherever the
        // pointer is.
        const Point place{
            static_cast<int>(std::lround(event->motion.x_root)) - self->drag_grip_->x,
            static_cast<int>(std::lround(event->motion.y_root)) - self->drag_grip_->y};
        self->requests_.ask(place, std::nullopt, self->current_frame());
        self->schedule_flush();
      }
      break;
    case GDK_BUTTON_RELEASE:
      if (event->button.button == 1) {
        self->press_grip_.reset();
        self->drag_grip_.reset();
      }
      break;
    case GDK_GRAB_BROKEN:
      self->drag_grip_.reset();
      break;
    default:
      break;
  }
  return false;
}

gboolean AppWindow::on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  // Window managers may place a window by their own rules when it is mapped; insist on ours.
  if (self->hidden_position_) {
    const GdkPoint place = *self->hidden_position_;
    self->hidden_position_.reset();
    const Rect shown = self->shown_frame();
    gtk_window_move(self->window_, place.x, place.y);
    self->requests_.handed_over({place.x, place.y, shown.width, shown.height}, shown,
                                g_get_monotonic_time());
  }
  return false;
}

gboolean AppWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  if (self->handlers_.close_requested && !self->handlers_.close_requested())
    return true;
  return false;
}

void AppWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<AppWindow*>(data);
  self->destroyed_ = true;
  self->stop_requests();
  self->sight_watch_.reset();
  self->shape_.reset();
  g_signal_handlers_disconnect_by_data(self->window_, self);
  if (self->view_)
    g_signal_handlers_disconnect_by_data(self->view_, self);
  auto notify = std::move(self->on_destroyed_);
  if (notify)
    notify();  // may delete self
}

Monitor describe_monitor(GdkMonitor* monitor, int index) {
  const int factor = std::max(1, gdk_monitor_get_scale_factor(monitor));
  GdkRectangle geometry{}, work_area{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  const char* model = gdk_monitor_get_model(monitor);
  Monitor described;
  described.name = model && *model ? model : "monitor-" + std::to_string(index + 1);
  described.frame = physical(geometry, factor);
  described.work_area = physical(work_area, factor);
  described.scale_factor = factor;
  described.primary = gdk_monitor_is_primary(monitor);
  return described;
}

std::vector<Monitor> list_monitors() {
  std::vector<Monitor> monitors;
  GdkDisplay* display = gdk_display_get_default();
  if (!display)
    return monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int index = 0; index < count; ++index) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, index))
      monitors.push_back(describe_monitor(monitor, index));
  }
  return monitors;
}

}  // namespace purrlo::platform
