#include "platform/gtk/rules/cut_out.h"

#include <cmath>
#include <cstring>

namespace purrlo::platform {

namespace {

std::uint8_t alpha_of(const std::uint8_t* pixel) {
  std::uint32_t word = 0;
  std::memcpy(&word, pixel, sizeof word);  // native-endian ARGB: alpha in the top byte
  return static_cast<std::uint8_t>(word >> 24);
}

// Window places are whole pixels; the list may carry fractions after dividing by the scale.
bool contains(const PointRect& outer, const PointRect& inner) {
  constexpr double kSlack = 0.5;
  return outer.x <= inner.x + kSlack && outer.y <= inner.y + kSlack &&
         outer.x + outer.width >= inner.x + inner.width - kSlack &&
         outer.y + outer.height >= inner.y + inner.height - kSlack;
}

bool same_place(const PointRect& a, const PointRect& b) {
  return std::abs(a.x - b.x) < 1 && std::abs(a.y - b.y) < 1 && std::abs(a.width - b.width) < 1 &&
         std::abs(a.height - b.height) < 1;
}

}  // namespace

std::vector<Rect> outline_runs(const std::uint8_t* pixels, int width, int height,
                               std::size_t stride) {
  std::vector<Rect> runs;
  if (!pixels || width <= 0 || height <= 0 || stride < static_cast<std::size_t>(width) * 4)
    return runs;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * stride;
    int x = 0;
    while (x < width) {
      while (x < width && alpha_of(row + x * 4) < kOutlineAlpha)
        ++x;
      const int start = x;
      while (x < width && alpha_of(row + x * 4) >= kOutlineAlpha)
        ++x;
      if (x > start)
        runs.push_back({start, y, x - start, 1});
    }
  }
  return runs;
}

bool hidden_behind_others(const std::vector<WindowEntry>& front_to_back, const PointRect& own) {
  if (own.width <= 0 || own.height <= 0)
    return false;
  for (const WindowEntry& entry : front_to_back) {
    if (!entry.bounds)
      continue;
    if (entry.from_this_process) {
      if (same_place(*entry.bounds, own))
        return false;  // reached the window itself: nothing in front hid it
      continue;        // the chat or live window: ours, and never hides the pet for good
    }
    if (contains(*entry.bounds, own))
      return true;
  }
  // Not in the list (another workspace, minimised, not yet managed): not hidden by others.
  return false;
}

}  // namespace purrlo::platform
