/*
 * Checks when a fullscreen window should quiet the pet, first through covers_work_area with plain
 * rectangles, then through the should_quiet_for_fullscreen command. The command tests place the
 * pet, fill the fixture's window list and read the answer as the text "true" or "false". Listed
 * windows are measured in points and monitors in physical pixels, so the monitor's scale takes
 * part in the result.
 */
#include "desktop/fullscreen.h"

#include <gtest/gtest.h>

#include "motion_commands_fixture.h"

namespace purrlo::pet_window {

using desktop::covers_work_area;
namespace {

struct CoverCase {
  const char* name;
  Rect window;
  bool covers;
};

class CoversWorkArea : public testing::TestWithParam<CoverCase> {};

// The limit holds for each edge by itself. The window {4, 29, 1912, 1047} ends at 1916 and 1076,
// four short of 1920 and 1080, and still covers; one edge that is five short is enough to fail.
TEST_P(CoversWorkArea, allows_four_pixels_missing_on_each_side) {
  const auto& window = GetParam().window;
  EXPECT_EQ(
      covers_work_area({"App", 1, window.x, window.y, window.width, window.height}, kWorkArea),
      GetParam().covers);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CoversWorkArea,
    testing::Values(CoverCase{"whole_screen", {0, 0, 1920, 1080}, true},
                    CoverCase{"four_missing_each_side", {4, 29, 1912, 1047}, true},
                    CoverCase{"five_missing_left", {5, 25, 1915, 1055}, false},
                    CoverCase{"five_missing_top", {0, 30, 1920, 1050}, false},
                    CoverCase{"five_missing_right", {0, 25, 1915, 1055}, false},
                    CoverCase{"five_missing_bottom", {0, 25, 1920, 1050}, false},
                    CoverCase{"half_screen", {0, 25, 960, 1055}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhysicsCommands, fullscreen_finder_does_not_quiet_the_pet_but_another_application_does) {
  pet().position = {500, 300};
  windows->add("Finder", 1, {0, 0, 1920, 1080});
  auto answer = invoke("should_quiet_for_fullscreen");
  ASSERT_TRUE(answer->ok);
  EXPECT_EQ(answer->value, "false");

  // The Finder window stays in the list, so the answer must come from Player. Its edges at 1917
  // and 1077 are three short of the screen's, within the tolerance.
  windows->add("Player", 2, {2, 27, 1915, 1050});
  answer = invoke("should_quiet_for_fullscreen");
  ASSERT_TRUE(answer->ok);
  EXPECT_EQ(answer->value, "true");
  EXPECT_EQ(windows->queries(), 2);  // one snapshot per call
}

TEST_F(PhysicsCommands, fullscreen_test_converts_points_with_the_monitor_scale) {
  toolkit.monitor_list = {{"retina", {0, 0, 2880, 1800}, {0, 50, 2880, 1750}, 2.0}};
  pet().position = {500, 300};
  // At scale 2.0 this becomes 2880 by 1800 pixels, which covers the work area. Left unconverted,
  // it would reach only half the width.
  windows->add("Player", 2, {0, 0, 1440, 900});  // points: the whole display
  auto answer = invoke("should_quiet_for_fullscreen");
  ASSERT_TRUE(answer->ok) << answer->value;
  EXPECT_EQ(answer->value, "true");
}

TEST_F(PhysicsCommands, fullscreen_test_passes_the_window_list_failure_on) {
  pet().position = {500, 300};
  windows->set_failure("无法读取系统窗口列表");
  auto answer = invoke("should_quiet_for_fullscreen");
  ASSERT_TRUE(answer->answered);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, "无法读取系统窗口列表");
}

TEST_F(SideBySideMonitors, only_a_fullscreen_window_on_the_pets_own_monitor_quiets_it) {
  for (const auto& pet_on : kSideBySide) {
    for (const auto& fullscreen_on : kSideBySide) {
      SCOPED_TRACE(std::string("pet on ") + pet_on.name + ", fullscreen on " + fullscreen_on.name);
      const Rect& area = pet_on.monitor.work_area;
      place(pet_on, {area.x + 200, area.y + 200});
      // The list outlives each round. Without emptying it, a Player window from an earlier monitor
      // would still count in this one.
      windows->set_entries({});
      windows->add("Player", 7, fullscreen_on.monitor_in_points);
      auto answer = invoke("should_quiet_for_fullscreen");
      ASSERT_TRUE(answer->ok) << answer->value;
      EXPECT_EQ(answer->value,
                std::string_view(pet_on.name) == fullscreen_on.name ? "true" : "false");
    }
  }
}

}  // namespace
}  // namespace purrlo::pet_window
