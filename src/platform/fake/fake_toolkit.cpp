#include "platform/fake/fake_toolkit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace purrlo::platform {

namespace {
constexpr const char* kNoWindow = "window not found";
constexpr std::chrono::milliseconds kLoopSlice{16};

std::int64_t overlap(std::int32_t a, std::int32_t a_length, std::int32_t b, std::int32_t b_length) {
  const std::int64_t start = std::max<std::int64_t>(a, b);
  const std::int64_t end =
      std::min<std::int64_t>(std::int64_t{a} + a_length, std::int64_t{b} + b_length);
  return std::max<std::int64_t>(0, end - start);
}
}  // namespace

FakeToolkit::FakeToolkit()
    : now_(std::chrono::steady_clock::time_point{}), loop_thread_(std::this_thread::get_id()) {
  monitor_list.push_back(Monitor{"fake-1", {0, 0, 1920, 1080}, {0, 25, 1920, 1055}, 1.0, true});
}

FakeWindow& FakeToolkit::window(std::string_view label) {
  auto found = windows_.find(label);
  if (found == windows_.end())
    throw std::out_of_range("no fake window " + std::string(label));
  return found->second;
}

const FakeWindow& FakeToolkit::window(std::string_view label) const {
  auto found = windows_.find(label);
  if (found == windows_.end())
    throw std::out_of_range("no fake window " + std::string(label));
  return found->second;
}

Result<FakeWindow*> FakeToolkit::find(std::string_view label) {
  auto found = windows_.find(label);
  if (found == windows_.end())
    return util::fail(kNoWindow);
  return &found->second;
}

Result<const FakeWindow*> FakeToolkit::find(std::string_view label) const {
  auto found = windows_.find(label);
  if (found == windows_.end())
    return util::fail(kNoWindow);
  return &found->second;
}

void FakeToolkit::advance(std::chrono::milliseconds duration) {
  const auto end = now_ + duration;
  while (true) {
    run_posted();
    auto next = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
      return a.second.due < b.second.due || (a.second.due == b.second.due && a.first < b.first);
    });
    if (next == timers_.end() || next->second.due > end)
      break;
    now_ = next->second.due;
    const TimerId id = next->first;
    next->second.due += next->second.period;
    auto tick = next->second.tick;  // the tick may cancel or start timers
    if (!tick())
      timers_.erase(id);
  }
  now_ = end;
  run_posted();
}

void FakeToolkit::run_posted() {
  while (true) {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard lock(posted_mutex_);
      batch.swap(posted_);
    }
    if (batch.empty())
      return;
    for (auto& task : batch)
      task();
  }
}

std::shared_ptr<FakeToolkit::Answer> FakeToolkit::invoke(std::string_view label,
                                                         std::string command,
                                                         std::string args_json) {
  auto answer = std::make_shared<Answer>();
  auto mutex = std::make_shared<std::mutex>();
  invoke_handler(Invocation{std::string(label), std::move(command), std::move(args_json)},
                 [answer, mutex](bool ok, std::string value) {
                   std::lock_guard lock(*mutex);
                   answer->times++;
                   if (answer->answered)
                     return;
                   answer->answered = true;
                   answer->ok = ok;
                   answer->value = std::move(value);
                 });
  return answer;
}

void FakeToolkit::user_moves(std::string_view label, Point position) {
  auto& target = window(label);
  target.position = position;
  target.placed = true;
  if (target.handlers.moved)
    target.handlers.moved(position);
}

bool FakeToolkit::request_close(std::string_view label) {
  auto& target = window(label);
  if (target.handlers.close_requested && !target.handlers.close_requested())
    return false;
  windows_.erase(windows_.find(label));
  return true;
}

int FakeToolkit::run_loop() {
  while (!quit_status) {
    run_posted();
    if (timers_.empty())
      break;
    advance(kLoopSlice);
  }
  return quit_status.value_or(0);
}

void FakeToolkit::post(std::function<void()> task) {
  std::lock_guard lock(posted_mutex_);
  posted_.push_back(std::move(task));
}

void FakeToolkit::require_loop_thread(const char* operation) const {
  if (on_loop_thread())
    return;
  // Real toolkits are not thread-safe: a window operation off the loop is a bug in the caller.
  std::fprintf(stderr, "FakeToolkit::%s called off the event-loop thread\n", operation);
  std::fflush(stderr);
  std::abort();
}

bool FakeToolkit::on_loop_thread() const {
  return std::this_thread::get_id() == loop_thread_;
}

TimerId FakeToolkit::start_timer(std::chrono::milliseconds period, std::function<bool()> tick) {
  const TimerId id = next_timer_++;
  timers_[id] = Timer{now_ + period, period, std::move(tick)};
  return id;
}

void FakeToolkit::cancel_timer(TimerId timer) {
  timers_.erase(timer);
}

Status FakeToolkit::create_window(const WindowDefinition& definition) {
  require_loop_thread("create_window");
  if (windows_.contains(definition.label))
    return util::fail("a window labelled " + definition.label + " exists");
  FakeWindow created;
  created.definition = definition;
  created.title = definition.title;
  created.visible = definition.visible;
  created.always_on_top = definition.always_on_top;
  created.address = definition.page;
  const auto primary = primary_monitor();
  const double scale = primary ? primary->scale_factor : 1.0;
  created.size = {static_cast<std::int32_t>(std::lround(definition.size.width * scale)),
                  static_cast<std::int32_t>(std::lround(definition.size.height * scale))};
  windows_.emplace(definition.label, std::move(created));
  return {};
}

bool FakeToolkit::has_window(std::string_view label) const {
  require_loop_thread("has_window");
  return windows_.contains(label);
}

void FakeToolkit::set_window_handlers(std::string_view label, WindowHandlers handlers) {
  require_loop_thread("set_window_handlers");
  if (auto target = find(label))
    (*target)->handlers = std::move(handlers);
}

Status FakeToolkit::show(std::string_view label) {
  require_loop_thread("show");
  auto target = find(label);
  if (!target)
    return std::move(target).take_error();
  (*target)->visible = true;
  return {};
}

Status FakeToolkit::hide(std::string_view label) {
  require_loop_thread("hide");
  auto target = find(label);
  if (!target)
    return std::move(target).take_error();
  (*target)->visible = false;
  (*target)->focused = false;
  return {};
}

Status FakeToolkit::focus(std::string_view label) {
  require_loop_thread("focus");
  auto target = find(label);
  if (!target)
    return std::move(target).take_error();
  for (auto& [_, other] : windows_)
    other.focused = false;
  (*target)->focused = true;
  return {};
}

Status FakeToolkit::unminimize(std::string_view label) {
  require_loop_thread("unminimize");
  auto target = find(label);
  if (!target)
    return std::move(target).take_error();
  (*target)->minimized = false;
  return {};
}

Result<bool> FakeToolkit::is_visible(std::string_view label) const {
  require_loop_thread("is_visible");
  auto target = find(label);
  if (!target)
    return std::move(target).take_error();
  return (*target)->visible;
}

Result<Point> FakeToolkit::outer_position(std::string_view label) const {
  require_loop_thread("outer_position");
  auto target = find(label);
  if (!target)
    return std::move(target).take_error();
  return (*target)->position;
}

Result<Size> FakeToolkit::outer_size(std::string_view label) const {
  require_loop_thread("outer_size");
  auto target = find(label);
  if (!target)
    return std::move(target).take_error();
  return (*target)->size;
}

Result<double> FakeToolkit::scale_factor(std::string_view label) const {
  require_loop_thread("scale_factor");
  auto monitor = current_monitor(label);
  if (!monitor)
    return std::move(monitor).take_error();
  return monitor->has_value() ? (*monitor)->scale_factor : 1.0;
}

Status FakeToolkit::set_outer_position(std::string_view label, Point position) {
  require_loop_thread("set_outer_position");
  auto target = find(label);
  if (!target)
    return std::move(target).take_error();
  if (move_error)
    return util::fail(*move_error);
  const bool changed = (*target)->position != position;
  (*target)->position = position;
  (*target)->placed = true;
  (*target)->moves.push_back(position);
  if (changed && (*target)->handlers.moved)
    (*target)->handlers.moved(position);
  return {};
}

Status FakeToolkit::set_outer_size(std::string_view label, Size size) {
  require_loop_thread("set_outer_size");
  auto target = find(label);
  if (!target)
    return std::move(target).take_error();
  if (size_error)
    return util::fail(*size_error);
  (*target)->size = size;
  (*target)->resizes.push_back(size);
  return {};
}

Status FakeToolkit::set_always_on_top(std::string_view label, bool enabled) {
  require_loop_thread("set_always_on_top");
  auto target = find(label);
  if (!target)
    return std::move(target).take_error();
  (*target)->always_on_top = enabled;
  return {};
}

Status FakeToolkit::set_visible_on_all_workspaces(std::string_view label, bool enabled) {
  require_loop_thread("set_visible_on_all_workspaces");
  auto target = find(label);
  if (!target)
    return std::move(target).take_error();
  (*target)->all_workspaces = enabled;
  return {};
}

Status FakeToolkit::set_accept_mouse_moved(std::string_view label, bool enabled) {
  require_loop_thread("set_accept_mouse_moved");
  auto target = find(label);
  if (!target)
    return std::move(target).take_error();
  (*target)->accept_mouse_moved = enabled;
  return {};
}

Status FakeToolkit::set_title(std::string_view label, std::string_view title) {
  require_loop_thread("set_title");
  auto target = find(label);
  if (!target)
    return std::move(target).take_error();
  (*target)->title = title;
  return {};
}

Status FakeToolkit::start_dragging(std::string_view label) {
  require_loop_thread("start_dragging");
  auto target = find(label);
  if (!target)
    return std::move(target).take_error();
  dragged.emplace_back(label);
  return {};
}

Status FakeToolkit::navigate(std::string_view label, std::string_view address) {
  require_loop_thread("navigate");
  auto target = find(label);
  if (!target)
    return std::move(target).take_error();
  (*target)->address = std::string(address);
  return {};
}

Status FakeToolkit::destroy_window(std::string_view label) {
  require_loop_thread("destroy_window");
  auto found = windows_.find(label);
  if (found == windows_.end())
    return util::fail(kNoWindow);
  windows_.erase(found);
  return {};
}

Result<WindowSight> FakeToolkit::window_sight(std::string_view label) const {
  require_loop_thread("window_sight");
  auto target = find(label);
  if (!target)
    return std::move(target).take_error();
  return (*target)->sight;
}

Status FakeToolkit::picture_shown(std::string_view label, std::string_view key) {
  require_loop_thread("picture_shown");
  auto target = find(label);
  if (!target)
    return std::move(target).take_error();
  (*target)->pictures.emplace_back(key);
  return {};
}

Result<std::optional<Monitor>> FakeToolkit::current_monitor(std::string_view label) const {
  require_loop_thread("current_monitor");
  auto target = find(label);
  if (!target)
    return std::move(target).take_error();
  if (monitor_error)
    return util::fail(*monitor_error);
  // A window never placed still waits at the origin; the desktop will open it on the primary
  // monitor, whichever monitor holds the origin. (Tests may place it by setting `position`.)
  const FakeWindow& subject = **target;
  if (!subject.placed && subject.position == Point{})
    return primary_monitor();
  // The monitor holding most of the window, as window systems report it.
  std::optional<Monitor> best;
  std::int64_t best_area = 0;
  for (const auto& monitor : monitor_list) {
    const std::int64_t area =
        overlap(subject.position.x, subject.size.width, monitor.frame.x, monitor.frame.width) *
        overlap(subject.position.y, subject.size.height, monitor.frame.y, monitor.frame.height);
    if (area > best_area) {
      best_area = area;
      best = monitor;
    }
  }
  return best;
}

std::optional<Monitor> FakeToolkit::primary_monitor() const {
  for (const auto& monitor : monitor_list) {
    if (monitor.primary)
      return monitor;
  }
  if (monitor_list.empty())
    return std::nullopt;
  return monitor_list.front();
}

Result<std::vector<Monitor>> FakeToolkit::monitors() const {
  require_loop_thread("monitors");
  if (monitor_error)
    return util::fail(*monitor_error);
  return monitor_list;
}

void FakeToolkit::evaluate_script(std::string_view label, std::string,
                                  std::function<void(Result<std::string>)> done) {
  require_loop_thread("evaluate_script");
  if (!has_window(label))
    return done(util::fail(kNoWindow));
  done(std::string("null"));
}

Result<UserDirectories> FakeToolkit::user_directories() const {
  if (!directories)
    return util::fail("no home directory");
  return *directories;
}

Status FakeToolkit::create_tray(const TrayDefinition& definition, TrayHandlers handlers) {
  require_loop_thread("create_tray");
  tray = definition;
  tray_handlers = std::move(handlers);
  return {};
}

void FakeToolkit::set_tray_item_checked(std::string_view item_id, bool checked) {
  require_loop_thread("set_tray_item_checked");
  if (!tray)
    return;
  for (auto& item : tray->items)
    if (item.id == item_id && item.checked)
      item.checked = checked;
}

void FakeToolkit::open_file_dialog(std::string_view, std::vector<FileFilter>,
                                   std::function<void(std::optional<std::filesystem::path>)> done) {
  require_loop_thread("open_file_dialog");
  done(next_dialog_answer);
}

void FakeToolkit::deliver_event(std::string_view event, std::string_view payload_json) {
  std::lock_guard lock(posted_mutex_);
  events.push_back({std::string(event), std::string(payload_json)});
}

}  // namespace purrlo::platform
