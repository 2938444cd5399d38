#pragma once

// The toolkit on GTK 3 + WebKitGTK 4.1 + X11. The GLib main loop is the event loop; windows,
// timers and the web bridge live on its thread.

#include <glib.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/gtk_tray.h"
#include "platform/gtk/gtk_windows.h"
#include "platform/gtk/web_bridge.h"
#include "platform/toolkit.h"

namespace purrlo::platform {

class GtkToolkit final : public Toolkit {
 public:
  explicit GtkToolkit(ToolkitConfig config);
  ~GtkToolkit() override;

  void post(std::function<void()> task) override;
  bool on_loop_thread() const override;
  TimerId start_timer(std::chrono::milliseconds period, std::function<bool()> tick) override;
  void cancel_timer(TimerId timer) override;
  std::chrono::steady_clock::time_point now() const override;
  int run_loop() override;
  void quit(int exit_status) override;

  Status create_window(const WindowDefinition& definition) override;
  bool has_window(std::string_view label) const override;
  void set_window_handlers(std::string_view label, WindowHandlers handlers) override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status focus(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) const override;
  Result<Point> outer_position(std::string_view label) const override;
  Result<Size> outer_size(std::string_view label) const override;
  Result<double> scale_factor(std::string_view label) const override;
  Status set_outer_position(std::string_view label, Point position) override;
  Status set_outer_size(std::string_view label, Size size) override;
  Status set_always_on_top(std::string_view label, bool enabled) override;
  Status set_visible_on_all_workspaces(std::string_view label, bool enabled) override;
  Status set_accept_mouse_moved(std::string_view label, bool enabled) override;
  Status set_title(std::string_view label, std::string_view title) override;
  Status start_dragging(std::string_view label) override;
  Status navigate(std::string_view label, std::string_view address) override;
  Status destroy_window(std::string_view label) override;
  Result<WindowSight> window_sight(std::string_view label) const override;
  Status picture_shown(std::string_view label, std::string_view key) override;

  Result<std::optional<Monitor>> current_monitor(std::string_view label) const override;
  Result<std::vector<Monitor>> monitors() const override;

  void set_web_content(WebContent content) override;
  void set_invoke_handler(InvokeHandler handler) override;
  void evaluate_script(std::string_view label, std::string script,
                       std::function<void(Result<std::string>)> done) override;

  Result<UserDirectories> user_directories() const override;
  Status create_tray(const TrayDefinition& definition, TrayHandlers handlers) override;
  void set_tray_item_checked(std::string_view item_id, bool checked) override;
  void open_file_dialog(std::string_view parent_label, std::vector<FileFilter> filters,
                        std::function<void(std::optional<std::filesystem::path>)> done) override;
  Result<std::filesystem::path> executable_path() const override;

 protected:
  void deliver_event(std::string_view event, std::string_view payload_json) override;

 private:
  struct TimerSlot;
  static gboolean on_timer(gpointer slot);

  Result<AppWindow*> find(std::string_view label) const;

  // Something for the pages: an event's script for every app page, or a reply to run.
  struct PageDelivery {
    std::string event_script;
    std::function<void()> reply;
  };
  void queue_for_pages(PageDelivery delivery);  // any thread
  void deliver_to_pages();                      // loop thread
  void tell_sight(const std::string& label);    // loop thread

  // Web views are made after the first windows are on screen (WebKit's start-up is the slow part of
  // ours); anything that needs a view earlier makes it, and those of windows created before it.
  WebKitWebView* view_of(AppWindow& window);
  void make_pending_views(const AppWindow* until);

  ToolkitConfig config_;
  std::thread::id loop_thread_;
  GMainLoop* loop_ = nullptr;
  int exit_status_ = 0;  // loop thread
  bool quit_requested_ = false;
  std::unique_ptr<WebBridge> bridge_;
  // Loop thread only, like everything below.
  std::map<std::string, std::unique_ptr<AppWindow>, std::less<>> windows_;
  std::map<TimerId, guint> timers_;  // our id -> GLib source id
  TimerId next_timer_ = 1;
  std::unique_ptr<Tray> tray_;
  std::vector<std::string> pending_views_;  // labels, in creation order
  guint pending_views_source_ = 0;
  std::mutex deliveries_lock_;  // guards deliveries_, filled from any thread
  std::vector<PageDelivery> deliveries_;
};

}  // namespace purrlo::platform
