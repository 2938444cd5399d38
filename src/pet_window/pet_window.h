#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pet_window/motion_queue.h"
#include "pet_window/pet_place.h"
#include "platform/toolkit.h"

namespace purrlo::pet_window {

inline constexpr std::string_view kPetWindow = "main";
inline constexpr const char* kNoPetWindowMessage = "找不到桌宠窗口";
inline constexpr const char* kNoMonitorMessage = "找不到当前显示器";
inline constexpr std::int32_t kHomeMargin = 24;

// Pure geometry, so tests can check it with tables.

// The pet window's new outer frame for a resize request, or none when the size would not change.
std::optional<platform::Rect> resized_frame(platform::Point position, platform::Size size,
                                            double scale_factor, std::uint32_t width,
                                            std::uint32_t height,
                                            const std::optional<std::string>& anchor);
int arc_step_count(std::optional<std::uint64_t> duration_ms);
// Every position of an eased arc move; the last one is exactly the target.
std::vector<platform::Point> arc_steps(platform::Point from, platform::Point target,
                                       std::int32_t arc_height,
                                       std::optional<std::uint64_t> duration_ms);
std::optional<platform::Point> parse_saved_window_position(std::string_view json_text);
std::string format_saved_window_position(platform::Point position);
// Whether a saved window rectangle overlaps the work area by more than 40 px both ways.
bool overlaps_work_area(platform::Point position, platform::Size size, platform::Rect work_area);

// Reads of the pet window shared by the commands that move or place it.

// "找不到桌宠窗口" when the pet window does not exist.
util::Status require_pet_window(const platform::Toolkit& toolkit);
// The pet window's outer position, outer size and current monitor (none when it is on no monitor),
// read in this order. Fails with "找不到桌宠窗口" or the toolkit's text.
struct PetPlacement {
  platform::Point position;
  platform::Size size;
  std::optional<platform::Monitor> monitor;
};
util::Result<PetPlacement> read_pet_placement(const platform::Toolkit& toolkit);
// The pet window's current monitor. Fails with "找不到桌宠窗口", the toolkit's text, or
// "找不到当前显示器" when the window is on no monitor.
util::Result<platform::Monitor> require_pet_monitor(const platform::Toolkit& toolkit);

// Operations on the pet window.
// Resizes around the pet; a window grown past the edge of the pet's monitor is pushed back inside
// its work area for as long as it stays that large (`place` remembers the push).
util::Status resize_pet_window(platform::Toolkit& toolkit, PetPlace& place, std::uint32_t width,
                               std::uint32_t height, const std::optional<std::string>& anchor);
void animate_pet_window(platform::Toolkit& toolkit, MotionQueue& motions, platform::Point target,
                        std::int32_t arc_height, std::optional<std::uint64_t> duration_ms,
                        MotionQueue::Done done);
util::Status set_always_on_top(platform::Toolkit& toolkit, bool enabled);
void toggle_window(platform::Toolkit& toolkit);
util::Status position_bottom_right(platform::Toolkit& toolkit);
void save_window_position(const std::filesystem::path& file, std::int32_t x, std::int32_t y);
bool restore_window_position(platform::Toolkit& toolkit, const std::filesystem::path& file);

}  // namespace purrlo::pet_window
