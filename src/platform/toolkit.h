#pragma once

// The one seam between the host and the desktop it runs on. Everything platform-specific (windows
// with web views, monitors, the event loop, tray, per-user directories) sits behind `Toolkit`;
// `gtk/` implements it for real and `fake/` in memory for tests.
//
// Units: positions, sizes and work areas are physical pixels of the desktop space (origin at the
// top-left of the primary display, y downwards). Sizes in `WindowDefinition` are logical pixels
// (the pages' CSS pixels); logical × scale factor = physical. Where the window system lays its
// monitors out in points (macOS), the desktop space is those points × one desktop-wide factor, and
// every monitor and window reports that factor; where it lays them out in device pixels (X11),
// each monitor may report its own.
//
// Threads: window operations, timers and scheme handlers run on the event-loop thread only.
// `post`, `emit`, `on_loop_thread` and the reply of an invocation may be used from any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/file_descriptor.h"
#include "util/result.h"

namespace purrlo::platform {

using util::Result;
using util::Status;

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Monitor {
  std::string name;
  Rect frame;
  Rect work_area;  // not covered by panels, docks or menu bars
  double scale_factor = 1.0;
  bool primary = false;  // the display the desktop puts new windows and panels on
};

struct WindowDefinition {
  std::string label;
  std::string title;
  // An app page ("index.html", served by the app scheme) or, with `external`, an absolute address
  // loaded as it is. External content never receives the bridge.
  std::string page;
  bool external = false;
  Size size;                     // logical pixels
  std::optional<Size> min_size;  // logical pixels
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool resizable = true;
  bool skip_taskbar = false;
  bool visible = false;
  bool focus = true;
  bool accept_first_mouse = false;
  bool file_drop = true;
  // The page's own menus replace the web view's (the pet draws its own).
  bool native_context_menu = true;
};

// How a window shows on the desktop right now.
struct WindowSight {
  // Some of it can be seen: shown, not minimised, on the current workspace and not covered whole
  // by another window.
  bool seen = true;
  // No compositor blends it (plain X11): only the page's opaque pixels show, the window is cut to
  // them, and nothing see-through (shadows, translucent colours) can show.
  bool cut_out = false;
  friend bool operator==(const WindowSight&, const WindowSight&) = default;
};

struct WindowHandlers {
  std::function<void(Point outer_position)> moved;
  // Answers whether the close may go ahead; refusing keeps the window alive.
  std::function<bool()> close_requested;
};

// A page's call of a host command. `window_label` is the window whose app page sent it, as the
// toolkit saw it, never a claim of the page.
struct Invocation {
  std::string window_label;
  std::string command;
  std::string args_json;  // a JSON object
};

// Answers one invocation: ok with a JSON value, or a rejection with a message. Callable once, from
// any thread; answering a page that has gone away does nothing.
using Reply = std::function<void(bool ok, std::string value_or_message)>;
using InvokeHandler = std::function<void(Invocation, Reply)>;

struct SchemeResponse {
  int status = 200;
  std::string mime_type;
  std::string body;
  // When set, the body is streamed from this open file instead of `body`, `file_size` bytes: the
  // file that was checked is the one served, whatever happens to its name meanwhile.
  std::optional<util::FileDescriptor> file;
  std::uint64_t file_size = 0;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Serves a request of one of the app's own schemes; `path` is the address's path, still
// percent-encoded, starting with "/".
using SchemeHandler = std::function<SchemeResponse(std::string_view path)>;

struct WebContent {
  SchemeHandler app_scheme;   // purrlo://localhost/<page or asset>
  SchemeHandler file_scheme;  // asset://localhost/<percent-encoded absolute path>
};

struct TrayItem {
  std::string id;  // empty for a separator
  std::string text;
  // Set for an item that shows a check mark, in that state.
  std::optional<bool> checked = std::nullopt;
};

struct TrayDefinition {
  std::string icon_png;  // PNG bytes
  std::string title;
  std::string tooltip;
  std::vector<TrayItem> items;
};

struct TrayHandlers {
  std::function<void(std::string_view item_id)> menu_item;
  std::function<void()> left_click_released;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct UserDirectories {
  std::filesystem::path data;
  std::filesystem::path config;
  std::filesystem::path cache;
  std::filesystem::path log;
};

using TimerId = std::uint64_t;
using EventObserver = std::function<void(std::string_view event, std::string_view payload_json)>;

class Toolkit {
 public:
  virtual ~Toolkit() = default;

  // Event loop.
  virtual void post(std::function<void()> task) = 0;
  virtual bool on_loop_thread() const = 0;
  // Calls `tick` every `period` until it answers false. The first call comes after one period.
  virtual TimerId start_timer(std::chrono::milliseconds period, std::function<bool()> tick) = 0;
  virtual void cancel_timer(TimerId timer) = 0;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // Runs the event loop until `quit`; answers the exit status given to it.
  virtual int run_loop() = 0;
  virtual void quit(int exit_status) = 0;

  // Windows, by label.
  virtual Status create_window(const WindowDefinition& definition) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual void set_window_handlers(std::string_view label, WindowHandlers handlers) = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status focus(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) const = 0;
  virtual Result<Point> outer_position(std::string_view label) const = 0;
  virtual Result<Size> outer_size(std::string_view label) const = 0;
  virtual Result<double> scale_factor(std::string_view label) const = 0;
  virtual Status set_outer_position(std::string_view label, Point position) = 0;
  virtual Status set_outer_size(std::string_view label, Size size) = 0;
  virtual Status set_always_on_top(std::string_view label, bool enabled) = 0;
  virtual Status set_visible_on_all_workspaces(std::string_view label, bool enabled) = 0;
  virtual Status set_accept_mouse_moved(std::string_view label, bool enabled) = 0;
  virtual Status set_title(std::string_view label, std::string_view title) = 0;
  // Moves the window with the pointer until the primary button is released.
  virtual Status start_dragging(std::string_view label) = 0;
  virtual Status navigate(std::string_view label, std::string_view address) = 0;
  virtual Status destroy_window(std::string_view label) = 0;
  // Changes reach the window's own page as the event "toolkit:window-sight".
  virtual Result<WindowSight> window_sight(std::string_view label) const = 0;
  // The window's page shows a new picture. A cut-out window takes its outline from it; a non-empty
  // `key` names the picture, so that one seen before reuses the outline taken then.
  virtual Status picture_shown(std::string_view label, std::string_view key) = 0;

  // Monitors. A window that lies on no monitor has none; one never placed yet is on the primary.
  virtual Result<std::optional<Monitor>> current_monitor(std::string_view label) const = 0;
  virtual Result<std::vector<Monitor>> monitors() const = 0;

  // Pages and the bridge.
  virtual void set_web_content(WebContent content) = 0;
  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  // Runs a script in a window's app page and answers its awaited result as JSON.
  virtual void evaluate_script(std::string_view label, std::string script,
                               std::function<void(Result<std::string>)> done) = 0;

  // Desktop services.
  virtual Result<UserDirectories> user_directories() const = 0;
  virtual Status create_tray(const TrayDefinition& definition, TrayHandlers handlers) = 0;
  // Sets the check mark of a check item of the tray menu; other ids are ignored. Loop thread.
  virtual void set_tray_item_checked(std::string_view item_id, bool checked) = 0;
  virtual void open_file_dialog(std::string_view parent_label, std::vector<FileFilter> filters,
                                std::function<void(std::optional<std::filesystem::path>)> done) = 0;
  virtual Result<std::filesystem::path> executable_path() const = 0;

  // Sends an event to every page. Any thread.
  void emit(std::string_view event, std::string_view payload_json) {
    deliver_event(event, payload_json);
    std::vector<EventObserver> observers;
    {
      std::lock_guard lock(observers_mutex_);
      observers = event_observers_;
    }
    for (const auto& observer : observers)
      observer(event, payload_json);
  }
  // Sees every emitted event too (the test console forwards them).
  void observe_events(EventObserver observer) {
    std::lock_guard lock(observers_mutex_);
    event_observers_.push_back(std::move(observer));
  }

 protected:
  virtual void deliver_event(std::string_view event, std::string_view payload_json) = 0;

 private:
  std::mutex observers_mutex_;  // guards event_observers_
  std::vector<EventObserver> event_observers_;
};

struct ToolkitConfig {
  std::string application_id;
  std::string product_name;
};

// The toolkit of this build (GTK on Linux). Fails when no display can be opened.
Result<std::unique_ptr<Toolkit>> create_toolkit(const ToolkitConfig& config);

}  // namespace purrlo::platform
