#pragma once

// What a window without a compositor shows: its outline, taken from the page's pixels, and whether
// other windows hide it whole.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/desktop_windows.h"
#include "platform/toolkit.h"

namespace purrlo::platform {

// Without a compositor a pixel of the window shows as its stored colour, which for a see-through
// pixel is premultiplied towards black: only pixels at least this opaque (of 255) belong to the
// outline. The soft edge of the pet's outline is lost; a dark fringe or a grey band would be worse.
inline constexpr std::uint8_t kOutlineAlpha = 192;

// The runs of outline pixels of an image of premultiplied ARGB words (cairo's ARGB32), one
// rectangle of height 1 per run, top to bottom and left to right. `stride` is in bytes.
std::vector<Rect> outline_runs(const std::uint8_t* pixels, int width, int height,
                               std::size_t stride);

// Whether the windows in front of the process's own window at `own` (front to back, as the window
// system lists them) hide it whole. The list skips windows on other workspaces and minimised ones;
// a window of this process is found by its place and skipped too.
bool hidden_behind_others(const std::vector<WindowEntry>& front_to_back, const PointRect& own);

}  // namespace purrlo::platform
