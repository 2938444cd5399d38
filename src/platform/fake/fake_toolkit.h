#pragma once

// An in-memory desktop for tests: windows with geometry, monitors with work areas and scale
// factors, a virtual clock that runs timers only when told, and records of what the host did.
// Single-threaded by design: `post` from another thread queues, `run_posted` drains on the test's.

#include <map>
#include <set>
#include <thread>

#include "platform/toolkit.h"

namespace purrlo::platform {

struct FakeWindow {
  WindowDefinition definition;
  std::string title;  // as shown now: the definition's, until changed
  Point position;
  bool placed = false;  // positioned by the host or the user at least once
  Size size;            // physical
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool always_on_top = false;
  bool all_workspaces = false;
  bool accept_mouse_moved = false;
  std::string address;
  WindowHandlers handlers;
  std::vector<Point> moves;  // every position set, in order
  std::vector<Size> resizes;
  WindowSight sight;
  std::vector<std::string> pictures;  // the keys of every picture shown, in order
};

struct EmittedEvent {
  std::string name;
  std::string payload;
};

class FakeToolkit : public Toolkit {
 public:
  FakeToolkit();

  // Set-up and inspection.
  std::vector<Monitor> monitor_list;
  std::optional<std::string> monitor_error;  // makes monitor queries fail
  std::optional<std::string> move_error;     // makes position changes fail
  std::optional<std::string> size_error;     // makes size changes fail
  std::optional<UserDirectories> directories;
  std::filesystem::path executable = "/opt/purrlo/bin/purrlo";
  std::vector<EmittedEvent> events;
  std::optional<TrayDefinition> tray;
  TrayHandlers tray_handlers;
  std::optional<int> quit_status;
  WebContent web_content;
  InvokeHandler invoke_handler;

  FakeWindow& window(std::string_view label);
  const FakeWindow& window(std::string_view label) const;
  // Drives the clock forward, running every timer that falls due on the way, in time order.
  void advance(std::chrono::milliseconds duration);
  // Runs tasks posted from other threads (and those they post).
  void run_posted();
  // Calls the installed invoke handler as a page in `label` would and collects the answer.
  struct Answer {
    bool answered = false;
    bool ok = false;
    std::string value;
    int times = 0;
  };
  std::shared_ptr<Answer> invoke(std::string_view label, std::string command,
                                 std::string args_json);
  // Simulates the user moving the window (fires "moved").
  void user_moves(std::string_view label, Point position);
  // Simulates a close request; answers whether the window went away.
  bool request_close(std::string_view label);
  std::size_t pending_timers() const { return timers_.size(); }

  // Toolkit
  void post(std::function<void()> task) override;
  bool on_loop_thread() const override;
  TimerId start_timer(std::chrono::milliseconds period, std::function<bool()> tick) override;
  void cancel_timer(TimerId timer) override;
  std::chrono::steady_clock::time_point now() const override { return now_; }
  int run_loop() override;
  void quit(int exit_status) override { quit_status = exit_status; }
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
  void set_web_content(WebContent content) override { web_content = std::move(content); }
  void set_invoke_handler(InvokeHandler handler) override { invoke_handler = std::move(handler); }
  void evaluate_script(std::string_view label, std::string script,
                       std::function<void(Result<std::string>)> done) override;
  Result<UserDirectories> user_directories() const override;
  Status create_tray(const TrayDefinition& definition, TrayHandlers handlers) override;
  void set_tray_item_checked(std::string_view item_id, bool checked) override;
  void open_file_dialog(std::string_view parent_label, std::vector<FileFilter> filters,
                        std::function<void(std::optional<std::filesystem::path>)> done) override;
  Result<std::filesystem::path> executable_path() const override { return executable; }

  std::vector<std::string> dragged;  // labels whose native drag was started
  std::optional<std::filesystem::path> next_dialog_answer;

 protected:
  void deliver_event(std::string_view event, std::string_view payload_json) override;

 private:
  struct Timer {
    std::chrono::steady_clock::time_point due;
    std::chrono::milliseconds period;
    std::function<bool()> tick;
  };
  // Window, monitor, tray and dialog operations end the test process when called from any
  // thread but the one that made the toolkit, as they would misbehave on a real toolkit.
  void require_loop_thread(const char* operation) const;
  // The one marked primary, else the first.
  std::optional<Monitor> primary_monitor() const;
  Result<FakeWindow*> find(std::string_view label);
  Result<const FakeWindow*> find(std::string_view label) const;

  std::map<std::string, FakeWindow, std::less<>> windows_;
  std::map<TimerId, Timer> timers_;
  TimerId next_timer_ = 1;
  std::chrono::steady_clock::time_point now_;
  std::thread::id loop_thread_;
  std::mutex posted_mutex_;  // guards posted_ and events (emit may come from any thread)
  std::vector<std::function<void()>> posted_;
};

}  // namespace purrlo::platform
