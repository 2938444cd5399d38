#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/command_table.h"
#include "host/motion_queue.h"
#include "platform/toolkit.h"

namespace purrlo::host {

inline constexpr std::string_view kPetWindow = "main";
inline constexpr const char* kNoPetWindowMessage = "找不到桌宠窗口";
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

// Operations on the pet window.
util::Status resize_pet_window(platform::Toolkit& toolkit, std::uint32_t width,
                               std::uint32_t height, const std::optional<std::string>& anchor);
void animate_pet_window(platform::Toolkit& toolkit, MotionQueue& motions, platform::Point target,
                        std::int32_t arc_height, std::optional<std::uint64_t> duration_ms,
                        MotionQueue::Done done);
util::Status set_always_on_top(platform::Toolkit& toolkit, bool enabled);
void toggle_window(platform::Toolkit& toolkit);
util::Status position_bottom_right(platform::Toolkit& toolkit);
void save_window_position(const std::filesystem::path& file, std::int32_t x, std::int32_t y);
bool restore_window_position(platform::Toolkit& toolkit, const std::filesystem::path& file);

// Command handlers.
void command_resize_pet_window(CommandContext& context, const Arguments& args, Responder respond);
void command_animate_pet_window(CommandContext& context, const Arguments& args, Responder respond);
void command_set_always_on_top(CommandContext& context, const Arguments& args, Responder respond);

}  // namespace purrlo::host
