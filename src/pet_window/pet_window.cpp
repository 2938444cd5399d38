#include "pet_window/pet_window.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>

#include "util/files.h"
#include "util/json_text.h"
#include "util/rounding.h"

namespace purrlo::pet_window {

using platform::Point;
using platform::Rect;
using platform::Size;
using util::round_to_i32;

namespace {

constexpr std::uint32_t kMinWidth = 220;
constexpr std::uint32_t kMaxWidth = 650;
constexpr std::uint32_t kMinHeight = 220;
constexpr std::uint32_t kMaxHeight = 480;
constexpr std::int64_t kRestoreOverlap = 40;

}  // namespace

util::Status require_pet_window(const platform::Toolkit& toolkit) {
  if (!toolkit.has_window(kPetWindow))
    return util::fail(kNoPetWindowMessage);
  return {};
}

util::Result<PetPlacement> read_pet_placement(const platform::Toolkit& toolkit) {
  if (auto present = require_pet_window(toolkit); !present)
    return std::move(present).take_error();
  auto position = toolkit.outer_position(kPetWindow);
  if (!position)
    return std::move(position).take_error();
  auto size = toolkit.outer_size(kPetWindow);
  if (!size)
    return std::move(size).take_error();
  auto monitor = toolkit.current_monitor(kPetWindow);
  if (!monitor)
    return std::move(monitor).take_error();
  return PetPlacement{*position, *size, std::move(monitor).value()};
}

util::Result<platform::Monitor> require_pet_monitor(const platform::Toolkit& toolkit) {
  if (auto present = require_pet_window(toolkit); !present)
    return std::move(present).take_error();
  auto monitor = toolkit.current_monitor(kPetWindow);
  if (!monitor)
    return std::move(monitor).take_error();
  if (!monitor->has_value())
    return util::fail(kNoMonitorMessage);
  return std::move(**monitor);
}

std::optional<Rect> resized_frame(Point position, Size size, double scale_factor,
                                  std::uint32_t width, std::uint32_t height,
                                  const std::optional<std::string>& anchor) {
  const auto logical_width = std::clamp(width, kMinWidth, kMaxWidth);
  const auto logical_height = std::clamp(height, kMinHeight, kMaxHeight);
  const Size target{round_to_i32(scale_factor * logical_width),
                    round_to_i32(scale_factor * logical_height)};
  if (target == size)
    return std::nullopt;
  const std::int32_t x =
      anchor == "left"
          ? position.x
          : util::saturating_add(position.x, util::saturating_add(size.width, -target.width));
  const std::int32_t y =
      util::saturating_add(position.y, util::saturating_add(size.height, -target.height));
  return Rect{x, y, target.width, target.height};
}

int arc_step_count(std::optional<std::uint64_t> duration_ms) {
  if (!duration_ms)
    return 22;
  return static_cast<int>(
      std::min<std::uint64_t>(std::max<std::uint64_t>(*duration_ms / 16, 12), 120));
}

std::vector<Point> arc_steps(Point from, Point target, std::int32_t arc_height,
                             std::optional<std::uint64_t> duration_ms) {
  const int count = arc_step_count(duration_ms);
  std::vector<Point> steps;
  steps.reserve(count);
  for (int i = 1; i <= count; ++i) {
    const double u = static_cast<double>(i) / count;
    const double eased = 1.0 - std::pow(1.0 - u, 3.0);
    const double lift = std::sin(std::numbers::pi * u) * arc_height;
    steps.push_back(
        {round_to_i32(from.x + eased * (static_cast<double>(target.x) - from.x)),
         round_to_i32(from.y + eased * (static_cast<double>(target.y) - from.y) - lift)});
  }
  // sin(pi) is not exactly 0 in floating point; the last step must land on the target.
  steps.back() = target;
  return steps;
}

std::optional<Point> parse_saved_window_position(std::string_view json_text) {
  using nlohmann::json;
  const json document = util::parse_outside_json(json_text);
  auto coordinate = [](const json& value) -> std::optional<std::int32_t> {
    if (!value.is_number_integer())
      return std::nullopt;
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
      return static_cast<std::int32_t>(number);
    }
    const auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max())
      return std::nullopt;
    return static_cast<std::int32_t>(number);
  };
  std::optional<std::int32_t> x, y;
  if (document.is_object()) {
    if (!document.contains("x") || !document.contains("y"))
      return std::nullopt;
    x = coordinate(document["x"]);
    y = coordinate(document["y"]);
  } else if (document.is_array() && document.size() == 2) {
    x = coordinate(document[0]);
    y = coordinate(document[1]);
  }
  if (!x || !y)
    return std::nullopt;
  return Point{*x, *y};
}

std::string format_saved_window_position(Point position) {
  return "{\"x\":" + std::to_string(position.x) + ",\"y\":" + std::to_string(position.y) + "}";
}

bool overlaps_work_area(Point position, Size size, Rect area) {
  const std::int64_t right = util::saturating_add(position.x, size.width);
  const std::int64_t bottom = util::saturating_add(position.y, size.height);
  const std::int64_t ax = area.x, ay = area.y, aw = area.width, ah = area.height;
  return right > ax + kRestoreOverlap && position.x < ax + aw - kRestoreOverlap &&
         bottom > ay + kRestoreOverlap && position.y < ay + ah - kRestoreOverlap;
}

util::Status resize_pet_window(platform::Toolkit& toolkit, PetPlace& place, std::uint32_t width,
                               std::uint32_t height, const std::optional<std::string>& anchor) {
  if (auto present = require_pet_window(toolkit); !present)
    return present;
  auto size = toolkit.outer_size(kPetWindow);
  if (!size)
    return std::move(size).take_error();
  auto position = toolkit.outer_position(kPetWindow);
  if (!position)
    return std::move(position).take_error();
  auto scale = toolkit.scale_factor(kPetWindow);
  if (!scale)
    return std::move(scale).take_error();
  const Point origin = place.unpushed(*position, *size);
  const auto frame = resized_frame(origin, *size, *scale, width, height, anchor);
  if (!frame)
    return {};
  // The pet stands in the part the window has both before and after, at its anchored corner (in
  // a window that was widened for it, in no more than the part it stood in then).
  Size pet_size{std::min(size->width, frame->width), std::min(size->height, frame->height)};
  if (const auto earlier = place.pet_size(*position, *size))
    pet_size = {std::min(pet_size.width, earlier->width),
                std::min(pet_size.height, earlier->height)};
  const Rect pet{anchor == "left" ? frame->x : frame->x + frame->width - pet_size.width,
                 frame->y + frame->height - pet_size.height, pet_size.width, pet_size.height};
  Rect shown = *frame;
  if (auto monitors = toolkit.monitors())
    shown = keep_on_screen(*frame, pet, *monitors);
  if (auto resized = toolkit.set_outer_size(kPetWindow, {shown.width, shown.height}); !resized)
    return resized;
  // Known before the move, whose notification saves the pet's place.
  place.placed(shown, {shown.x - frame->x, shown.y - frame->y}, pet_size);
  auto moved = toolkit.set_outer_position(kPetWindow, {shown.x, shown.y});
  if (!moved)
    place.forget();
  return moved;
}

void animate_pet_window(platform::Toolkit& toolkit, MotionQueue& motions, Point target,
                        std::int32_t arc_height, std::optional<std::uint64_t> duration_ms,
                        MotionQueue::Done done) {
  motions.enqueue(
      [&toolkit, target, arc_height, duration_ms]() -> util::Result<MotionQueue::FrameStep> {
        if (!toolkit.has_window(kPetWindow))
          return util::fail(kNoPetWindowMessage);
        auto start = toolkit.outer_position(kPetWindow);
        if (!start)
          return std::move(start).take_error();
        auto steps = std::make_shared<std::vector<Point>>(
            arc_steps(*start, target, arc_height, duration_ms));
        return MotionQueue::FrameStep(
            [&toolkit, steps](int index) -> util::Result<MotionQueue::Frame> {
              if (auto moved = toolkit.set_outer_position(kPetWindow, (*steps)[index]); !moved)
                return std::move(moved).take_error();
              return index + 1 < static_cast<int>(steps->size()) ? MotionQueue::Frame::Continue
                                                                 : MotionQueue::Frame::Finished;
            });
      },
      std::move(done));
}

util::Status set_always_on_top(platform::Toolkit& toolkit, bool enabled) {
  if (auto present = require_pet_window(toolkit); !present)
    return present;
  return toolkit.set_always_on_top(kPetWindow, enabled);
}

void toggle_window(platform::Toolkit& toolkit) {
  if (!toolkit.has_window(kPetWindow))
    return;
  auto visible = toolkit.is_visible(kPetWindow);
  if (!visible)
    return;
  if (*visible) {
    (void)toolkit.hide(kPetWindow);
    return;
  }
  (void)toolkit.show(kPetWindow);
  (void)toolkit.focus(kPetWindow);
}

util::Status position_bottom_right(platform::Toolkit& toolkit) {
  auto monitor = toolkit.current_monitor(kPetWindow);
  if (!monitor)
    return std::move(monitor).take_error();
  if (!monitor->has_value())
    return {};
  auto size = toolkit.outer_size(kPetWindow);
  if (!size)
    return std::move(size).take_error();
  const Rect& area = (*monitor)->work_area;
  return toolkit.set_outer_position(
      kPetWindow,
      {round_to_i32(static_cast<double>(area.x) + area.width - size->width - kHomeMargin),
       round_to_i32(static_cast<double>(area.y) + area.height - size->height - kHomeMargin)});
}

void save_window_position(const std::filesystem::path& file, std::int32_t x, std::int32_t y) {
  // A mirror of the window's own state: a failed write only costs the next start its position.
  (void)util::write_file(file, format_saved_window_position({x, y}));
}

bool restore_window_position(platform::Toolkit& toolkit, const std::filesystem::path& file) {
  auto content = util::read_file(file);
  if (!content)
    return false;
  const auto saved = parse_saved_window_position(*content);
  if (!saved)
    return false;
  auto monitors = toolkit.monitors();
  if (!monitors)
    return false;
  auto size = toolkit.outer_size(kPetWindow);
  if (!size)
    return false;
  for (const auto& monitor : *monitors) {
    if (overlaps_work_area(*saved, *size, monitor.work_area))
      return toolkit.set_outer_position(kPetWindow, *saved).ok();
  }
  return false;
}

}  // namespace purrlo::pet_window
