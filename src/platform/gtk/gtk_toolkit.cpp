/*
 * Ties windows, timers, web pages and the tray to one GLib main loop. Calls that name a window
 * look up its label and pass the work to its AppWindow, or return an error when the label is
 * unknown. Work from other threads enters through post() or the locked delivery queue and runs on
 * the loop thread. Views are created lazily in window order, by a low-priority idle source or
 * earlier when a page is needed. create_toolkit must prepare the environment and initialise GTK
 * before the object is built.
 */
#include "platform/gtk/gtk_toolkit.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>

#include "platform/gtk/gtk_file_dialog.h"
#include "platform/gtk/rules/bridge_rules.h"
#include "platform/gtk/rules/xdg_directories.h"
#include "platform/gtk/x11_display.h"
#include "platform/toolkit_events.h"

namespace purrlo::platform {

namespace {

constexpr const char* kNoWindow = "window not found";

// Heap box that carries a std::function through GLib's untyped data pointer.
struct PostedTask {
  std::function<void()> run;
};

// Drops the error text: the bridge can be built without directories, so a failed lookup does not
// stop the toolkit.
std::optional<UserDirectories> directories_or_none(const Result<UserDirectories>& directories) {
  if (!directories)
    return std::nullopt;
  return *directories;
}

}  // namespace

// Owned by its GLib source, whose destroy notifier deletes it; timers_ holds just the source id.
struct GtkToolkit::TimerSlot {
  GtkToolkit* toolkit;
  TimerId id;
  std::function<bool()> tick;
};

// The constructing thread becomes the loop thread, so this must run on the thread that later calls
// run_loop(). config_ is initialised before user_directories() reads its application id.
GtkToolkit::GtkToolkit(ToolkitConfig config)
    : config_(std::move(config)), loop_thread_(std::this_thread::get_id()) {
  bridge_ = std::make_unique<WebBridge>(
      [this](std::function<void()> reply) {
        // A reply takes the same queue as events, so it keeps its place among them and runs on the
        // loop thread whichever thread produced it.
        queue_for_pages({{}, std::move(reply)});
      },
      directories_or_none(user_directories()));
}

GtkToolkit::~GtkToolkit() {
  if (pending_views_source_)
    g_source_remove(pending_views_source_);
  // Each slot points back at this object, so its source must go first. Removing a source deletes
  // the slot but leaves timers_ alone, which keeps this iteration valid.
  for (const auto& [id, source] : timers_)
    g_source_remove(source);
  // AppWindow's destructor disconnects its signal handlers before destroying the GTK window, so
  // the callback that erases from windows_ does not run during this clear.
  windows_.clear();
  if (loop_)
    g_main_loop_unref(loop_);
}

void GtkToolkit::post(std::function<void()> task) {
  // GLib's idle queue is thread-safe and wakes the loop; the task runs on the next iteration.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        static_cast<PostedTask*>(data)->run();
        // One run per task; removing the source then calls the notifier below, which frees the
        // box. The notifier also frees a task whose source is dropped before it ran.
        return G_SOURCE_REMOVE;
      },
      new PostedTask{std::move(task)},
      [](gpointer data) { delete static_cast<PostedTask*>(data); });
}

bool GtkToolkit::on_loop_thread() const {
  return std::this_thread::get_id() == loop_thread_;
}

// Ids come from our own counter instead of GLib's source ids, so a late cancel of a finished timer
// finds no entry rather than a source that has since reused the number.
TimerId GtkToolkit::start_timer(std::chrono::milliseconds period, std::function<bool()> tick) {
  const TimerId id = next_timer_++;
  // A negative period would turn into a huge unsigned interval; -5 ms becomes 0, which fires on
  // the next loop iteration.
  const auto interval = static_cast<guint>(std::max<std::int64_t>(0, period.count()));
  auto* slot = new TimerSlot{this, id, std::move(tick)};
  timers_[id] = g_timeout_add_full(G_PRIORITY_DEFAULT, interval, on_timer, slot,
                                   [](gpointer data) { delete static_cast<TimerSlot*>(data); });
  return id;
}

gboolean GtkToolkit::on_timer(gpointer data) {
  auto* slot = static_cast<TimerSlot*>(data);
  // GLib keeps the slot alive for this call even when the tick cancels its own timer.
  if (slot->tick())
    return G_SOURCE_CONTINUE;
  // Forget the id before GLib drops the source, or a later cancel or the destructor would try to
  // remove a source that is gone. If the tick cancelled itself, this erases nothing.
  slot->toolkit->timers_.erase(slot->id);
  return G_SOURCE_REMOVE;
}

// Unknown, finished and already cancelled ids are ignored, so callers may cancel twice.
void GtkToolkit::cancel_timer(TimerId timer) {
  const auto found = timers_.find(timer);
  if (found == timers_.end())
    return;
  g_source_remove(found->second);
  timers_.erase(found);
}

std::chrono::steady_clock::time_point GtkToolkit::now() const {
  return std::chrono::steady_clock::now();
}

int GtkToolkit::run_loop() {
  // quit() may come during start-up, before there is a loop to stop; its status is then returned
  // without running one.
  if (quit_requested_)
    return exit_status_;
  if (!loop_)
    loop_ = g_main_loop_new(nullptr, false);
  // Ctrl-C in the terminal and the session's SIGTERM end the pet as its quit item does.
  for (int signal_number : {SIGINT, SIGTERM}) {
    // GLib delivers these from the main loop, not from inside the signal handler, so the callback
    // may run ordinary code such as quit().
    g_unix_signal_add(
        signal_number,
        [](gpointer toolkit) {
          static_cast<GtkToolkit*>(toolkit)->quit(0);
          return G_SOURCE_REMOVE;
        },
        this);
  }
  g_main_loop_run(loop_);
  return exit_status_;
}

void GtkToolkit::quit(int exit_status) {
  // Runs on the loop thread in both cases below, so the status and flag need no lock. A call from
  // another thread returns before the loop has been told to stop.
  auto stop = [this, exit_status] {
    exit_status_ = exit_status;
    quit_requested_ = true;
    if (loop_)
      g_main_loop_quit(loop_);
  };
  if (on_loop_thread())
    stop();
  else
    post(stop);
}

// The pointer is borrowed from windows_ and dangles once that window is destroyed, so look it up
// again after anything that may close it. The map's transparent comparator accepts a string_view
// without building a string.
Result<AppWindow*> GtkToolkit::find(std::string_view label) const {
  const auto found = windows_.find(label);
  if (found == windows_.end())
    return util::fail(kNoWindow);
  return found->second.get();
}

Status GtkToolkit::create_window(const WindowDefinition& definition) {
  // Checked up front because emplace would keep the old window and discard the new one.
  if (windows_.contains(definition.label))
    return util::fail("a window labelled " + definition.label + " exists");
  // Runs when GTK destroys the window, whether the user closed it or destroy_window() did. Erasing
  // the entry deletes the AppWindow, which has moved this callback to a local first, so the
  // captured label outlives the erase.
  auto window = std::make_unique<AppWindow>(
      definition, [this, label = definition.label] { windows_.erase(label); });
  AppWindow& created = *window;
  created.set_sight_listener([this, label = definition.label] { tell_sight(label); });
  windows_.emplace(definition.label, std::move(window));
  pending_views_.push_back(definition.label);
  if (!pending_views_source_) {
    // Below the default priority: posted tasks (the start-up sequence showing the pet) and the X
    // events of mapping it come first.
    pending_views_source_ = g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer toolkit) -> gboolean {
          auto* self = static_cast<GtkToolkit*>(toolkit);
          // Cleared before the work, since this source is already running and ends by returning
          // G_SOURCE_REMOVE; otherwise make_pending_views() would remove it a second time.
          self->pending_views_source_ = 0;
          self->make_pending_views(nullptr);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
  // The window can be shown here while its view is still queued, so it may appear before its page
  // exists.
  if (definition.visible)
    return created.show();
  return {};
}

// Makes views in creation order up to and including `until`, or all of them for null. With A, B
// and C pending, asking for B makes A and B and leaves C to the idle source.
void GtkToolkit::make_pending_views(const AppWindow* until) {
  while (!pending_views_.empty()) {
    // A copy, because the erase on the next line would invalidate a reference.
    const std::string label = pending_views_.front();
    pending_views_.erase(pending_views_.begin());
    auto window = find(label);
    if (!window)
      continue;  // destroyed before its view was made
    WebKitWebView* view = bridge_->create_view((*window)->definition());
    (*window)->attach_view(view);
    bridge_->load_page(view, (*window)->definition());
    if (*window == until)
      break;
  }
  if (pending_views_.empty() && pending_views_source_) {
    // An early request emptied the queue, so the idle source has nothing left to do.
    g_source_remove(pending_views_source_);
    pending_views_source_ = 0;
  }
}

// Creates the view on demand, along with those queued ahead of it, so a script or navigation can
// come before the idle source has run.
WebKitWebView* GtkToolkit::view_of(AppWindow& window) {
  if (!window.view())
    make_pending_views(&window);
  return window.view();
}

bool GtkToolkit::has_window(std::string_view label) const {
  return windows_.contains(label);
}

void GtkToolkit::set_window_handlers(std::string_view label, WindowHandlers handlers) {
  if (auto window = find(label))
    (*window)->set_handlers(std::move(handlers));
}

Status GtkToolkit::show(std::string_view label) {
  auto window = find(label);
  if (!window)
    return std::move(window).take_error();
  return (*window)->show();
}

Status GtkToolkit::hide(std::string_view label) {
  auto window = find(label);
  if (!window)
    return std::move(window).take_error();
  return (*window)->hide();
}

Status GtkToolkit::focus(std::string_view label) {
  auto window = find(label);
  if (!window)
    return std::move(window).take_error();
  return (*window)->focus();
}

Status GtkToolkit::unminimize(std::string_view label) {
  auto window = find(label);
  if (!window)
    return std::move(window).take_error();
  return (*window)->unminimize();
}

Result<bool> GtkToolkit::is_visible(std::string_view label) const {
  auto window = find(label);
  if (!window)
    return std::move(window).take_error();
  return (*window)->visible();
}

Result<Point> GtkToolkit::outer_position(std::string_view label) const {
  auto window = find(label);
  if (!window)
    return std::move(window).take_error();
  return (*window)->outer_position();
}

Result<Size> GtkToolkit::outer_size(std::string_view label) const {
  auto window = find(label);
  if (!window)
    return std::move(window).take_error();
  return (*window)->outer_size();
}

Result<double> GtkToolkit::scale_factor(std::string_view label) const {
  auto window = find(label);
  if (!window)
    return std::move(window).take_error();
  return (*window)->scale_factor();
}

Status GtkToolkit::set_outer_position(std::string_view label, Point position) {
  auto window = find(label);
  if (!window)
    return std::move(window).take_error();
  return (*window)->set_outer_position(position);
}

Status GtkToolkit::set_outer_size(std::string_view label, Size size) {
  auto window = find(label);
  if (!window)
    return std::move(window).take_error();
  return (*window)->set_outer_size(size);
}

Status GtkToolkit::set_always_on_top(std::string_view label, bool enabled) {
  auto window = find(label);
  if (!window)
    return std::move(window).take_error();
  return (*window)->set_always_on_top(enabled);
}

Status GtkToolkit::set_visible_on_all_workspaces(std::string_view label, bool enabled) {
  auto window = find(label);
  if (!window)
    return std::move(window).take_error();
  return (*window)->set_visible_on_all_workspaces(enabled);
}

Status GtkToolkit::set_accept_mouse_moved(std::string_view label, bool enabled) {
  auto window = find(label);
  if (!window)
    return std::move(window).take_error();
  // X11 delivers pointer motion to the web view whether the window is active or not.
  if (enabled)
    gtk_widget_add_events(GTK_WIDGET((*window)->native()), GDK_POINTER_MOTION_MASK);
  return {};
}

Status GtkToolkit::set_title(std::string_view label, std::string_view title) {
  auto window = find(label);
  if (!window)
    return std::move(window).take_error();
  return (*window)->set_title(std::string(title));
}

Status GtkToolkit::start_dragging(std::string_view label) {
  auto window = find(label);
  if (!window)
    return std::move(window).take_error();
  return (*window)->start_dragging();
}

Status GtkToolkit::navigate(std::string_view label, std::string_view address) {
  auto window = find(label);
  if (!window)
    return std::move(window).take_error();
  return bridge_->navigate(view_of(**window), page_address(address, false));
}

Status GtkToolkit::destroy_window(std::string_view label) {
  auto window = find(label);
  if (!window)
    return std::move(window).take_error();
  (*window)->destroy();
  // The window's destroy callback has normally erased its entry by now, so the pointer must not be
  // used again.
  return {};
}

Result<std::optional<Monitor>> GtkToolkit::current_monitor(std::string_view label) const {
  auto window = find(label);
  if (!window)
    return std::move(window).take_error();
  return (*window)->current_monitor();
}

Result<std::vector<Monitor>> GtkToolkit::monitors() const {
  return list_monitors();
}

void GtkToolkit::set_web_content(WebContent content) {
  bridge_->set_content(std::move(content));
}

void GtkToolkit::set_invoke_handler(InvokeHandler handler) {
  bridge_->set_invoke_handler(std::move(handler));
}

void GtkToolkit::evaluate_script(std::string_view label, std::string script,
                                 std::function<void(Result<std::string>)> done) {
  auto window = find(label);
  // The error reaches `done` before this function returns, so callers must be ready for it to run
  // inside the call.
  if (!window)
    return done(std::move(window).take_error());
  bridge_->evaluate(view_of(**window), script, std::move(done));
}

Result<WindowSight> GtkToolkit::window_sight(std::string_view label) const {
  auto window = find(label);
  if (!window)
    return std::move(window).take_error();
  return (*window)->sight();
}

Status GtkToolkit::picture_shown(std::string_view label, std::string_view key) {
  auto window = find(label);
  if (!window)
    return std::move(window).take_error();
  (*window)->picture_shown(key);
  return {};
}

// Only the window's own page hears how its window shows.
void GtkToolkit::tell_sight(const std::string& label) {
  auto window = find(label);
  // Without a view there is no page to tell; window_sight() still answers when asked.
  if (!window || !(*window)->view())
    return;
  const WindowSight sight = (*window)->sight();
  // A seen window that is not cut out gives {"seen":true,"cutOut":false}. It goes straight to the
  // one page, not through the shared delivery queue.
  const std::string payload = std::string(R"({"seen":)") + (sight.seen ? "true" : "false") +
                              R"(,"cutOut":)" + (sight.cut_out ? "true" : "false") + "}";
  bridge_->run_in_app_page((*window)->view(), event_script(kWindowSightEvent, payload));
}

Result<UserDirectories> GtkToolkit::user_directories() const {
  return xdg_user_directories(
      {g_get_user_data_dir(), g_get_user_config_dir(), g_get_user_cache_dir()},
      config_.application_id);
}

Status GtkToolkit::create_tray(const TrayDefinition& definition, TrayHandlers handlers) {
  auto directories = user_directories();
  // Without a cache directory the icon goes to a folder under the temporary directory, named after
  // the application so that it stays apart from others.
  const std::filesystem::path icon_folder =
      directories ? directories->cache / "tray"
                  : std::filesystem::path(g_get_tmp_dir()) / (config_.application_id + "-tray");
  auto tray = Tray::create(definition, std::move(handlers), icon_folder, config_.application_id);
  if (!tray)
    return std::move(tray).take_error();
  // Replaced only after the new tray was made, so a failure leaves an earlier one in place.
  tray_ = std::move(*tray);
  return {};
}

void GtkToolkit::set_tray_item_checked(std::string_view item_id, bool checked) {
  if (tray_)
    tray_->set_checked(item_id, checked);
}

void GtkToolkit::open_file_dialog(std::string_view parent_label, std::vector<FileFilter> filters,
                                  std::function<void(std::optional<std::filesystem::path>)> done) {
  // An unknown label is no error here: the dialog opens without a parent and therefore not modal.
  auto parent = find(parent_label);
  platform::open_file_dialog(parent ? (*parent)->native() : nullptr, filters, std::move(done));
}

Result<std::filesystem::path> GtkToolkit::executable_path() const {
  std::error_code error;
  // On Linux this link names the running program's file. The error_code overload reports failure
  // as a value instead of throwing.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return util::fail(error.message());
  return path;
}

void GtkToolkit::deliver_event(std::string_view event, std::string_view payload_json) {
  queue_for_pages({event_script(event, payload_json), {}});
}

// Events and replies share one queue, so the pages receive them in the order they were sent. A
// run of events goes out as one script per page: a streamed answer of thousands of fragments
// then costs the pages a few scripts per loop iteration instead of one each.
void GtkToolkit::queue_for_pages(PageDelivery delivery) {
  bool first = false;
  {
    std::lock_guard guard(deliveries_lock_);
    // Only the delivery that finds the queue empty posts a task. Three events sent before the loop
    // turns thus cost one post, and the task takes all three.
    first = deliveries_.empty();
    deliveries_.push_back(std::move(delivery));
  }
  if (first)
    post([this] { deliver_to_pages(); });
}

void GtkToolkit::deliver_to_pages() {
  std::vector<PageDelivery> taken;
  {
    std::lock_guard guard(deliveries_lock_);
    // Taking the whole batch lets replies run without the lock, so they may queue more. What they
    // add finds an empty queue and posts its own task.
    taken.swap(deliveries_);
  }
  std::string events;
  for (auto& delivery : taken) {
    if (!delivery.reply) {
      // One event that throws must not cost the others of its run; it is reported as uncaught,
      // as a script of its own would have been.
      events +=
          "try{" + delivery.event_script + "}catch(error){queueMicrotask(()=>{throw error;});}";
      continue;
    }
    // Flush the events gathered so far, so the pages get them before this reply. Events A and B,
    // reply R, then event C go out as A and B in one script, R, then C.
    if (!events.empty()) {
      bridge_->run_in_app_pages(events);
      events.clear();
    }
    delivery.reply();
  }
  if (!events.empty())
    bridge_->run_in_app_pages(events);
}

Result<std::unique_ptr<Toolkit>> create_toolkit(const ToolkitConfig& config) {
  // Set before GTK starts, because GDK derives the window class from the program name.
  g_set_prgname(config.application_id.c_str());
  g_set_application_name(config.product_name.c_str());
  // Window placement, stacking, the window list and the key counter need X11, so on a Wayland
  // desktop the pet goes through XWayland, whatever GDK_BACKEND the session asks for. Only
  // without an X server does it run as a Wayland client, with those features off.
  constexpr const char* kBackends = "x11,wayland";
  // Both backend settings must be in place before gtk_init_check() opens the display. `true`
  // overwrites the session's value, while the HLS setting below keeps one the user has set.
  g_setenv("GDK_BACKEND", kBackends, true);
  gdk_set_allowed_backends(kBackends);
  // WebKit's GStreamer player leaves HLS off unless asked; the live window plays HLS streams. The
  // web processes, spawned later, inherit the setting.
  g_setenv("WEBKIT_GST_ENABLE_HLS_SUPPORT", "1", false);
  // Returns false when no display opens, where gtk_init() would end the process, so the caller
  // gets an error to report.
  if (!gtk_init_check(nullptr, nullptr))
    return util::fail("cannot open a display (neither X11 nor Wayland)");
  if (!is_x11_display(gdk_display_get_default())) {
    std::fprintf(stderr,
                 "Purrlo: running on Wayland without XWayland; off: the window list (docking, "
                 "fullscreen quiet), the typing counter, window positions (home corner, saved "
                 "position, moves, throws and drops)\n");
    std::fflush(stderr);
  }
  return std::unique_ptr<Toolkit>(new GtkToolkit(config));
}

}  // namespace purrlo::platform
