#include "pet_window/pet_place.h"

#include <algorithm>
#include <cstdint>

#include "util/rounding.h"

namespace purrlo::pet_window {

using platform::Point;
using platform::Rect;
using platform::Size;

namespace {

std::int64_t overlap(std::int64_t a, std::int64_t a_length, std::int64_t b, std::int64_t b_length) {
  return std::max<std::int64_t>(0, std::min(a + a_length, b + b_length) - std::max(a, b));
}

// One axis: the window's start within [low, high), the low edge first when it cannot fit.
std::int64_t fit(std::int64_t start, std::int64_t length, std::int64_t low, std::int64_t high) {
  if (start < low)
    return low;
  if (start + length > high)
    return std::max(low, high - length);
  return start;
}

}  // namespace

bool PetPlace::still_placed(Point position, Size size) const {
  return placed_ && placed_->x == position.x && placed_->y == position.y &&
         placed_->width == size.width && placed_->height == size.height;
}

Point PetPlace::unpushed(Point position, Size size) const {
  if (!still_placed(position, size))
    return position;
  return {util::saturating_add(position.x, -push_.x), util::saturating_add(position.y, -push_.y)};
}

Point PetPlace::rest_position(Point position, Size size) const {
  const Point origin = unpushed(position, size);
  if (!rest_size_)
    return origin;
  return {util::saturating_add(origin.x, util::saturating_add(size.width, -rest_size_->width)),
          util::saturating_add(origin.y, util::saturating_add(size.height, -rest_size_->height))};
}

std::optional<Size> PetPlace::pet_size(Point position, Size size) const {
  if (!still_placed(position, size))
    return std::nullopt;
  return pet_size_;
}

void PetPlace::placed(Rect frame, Point push, Size pet_size) {
  placed_ = frame;
  push_ = push;
  pet_size_ = pet_size;
}

Rect keep_on_screen(Rect natural, Rect pet, const std::vector<platform::Monitor>& monitors) {
  const platform::Monitor* home = nullptr;
  std::int64_t best = 0;
  for (const auto& monitor : monitors) {
    const Rect& area = monitor.work_area;
    const std::int64_t shared = overlap(pet.x, pet.width, area.x, area.width) *
                                overlap(pet.y, pet.height, area.y, area.height);
    if (shared > best) {
      best = shared;
      home = &monitor;
    }
  }
  if (!home)
    return natural;
  const Rect& area = home->work_area;
  const std::int64_t x = fit(
      natural.x, natural.width, std::min<std::int64_t>(area.x, pet.x),
      std::max<std::int64_t>(std::int64_t{area.x} + area.width, std::int64_t{pet.x} + pet.width));
  const std::int64_t y = fit(
      natural.y, natural.height, std::min<std::int64_t>(area.y, pet.y),
      std::max<std::int64_t>(std::int64_t{area.y} + area.height, std::int64_t{pet.y} + pet.height));
  return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), natural.width,
          natural.height};
}

}  // namespace purrlo::pet_window
