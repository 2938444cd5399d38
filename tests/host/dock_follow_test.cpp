#include "desktop/dock_follow.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/docking.h"
#include "dock_test_fixture.h"
#include "util/files.h"

namespace purrlo::desktop {
namespace {

using platform::Point;

struct NearestCase {
  const char* name;
  std::vector<VisibleWindow> windows;
  Point pet;
  std::int32_t found_id;  // 0: none
};

class FindDockedWindow : public testing::TestWithParam<NearestCase> {};

TEST_P(FindDockedWindow, by_number_else_by_application_nearest_the_pet) {
  const DockAnchor anchor{42, "Editor", "top", 0, 200, 200, true};
  const auto* found = find_docked_window(anchor, GetParam().windows, GetParam().pet);
  EXPECT_EQ(found ? found->window_id : 0, GetParam().found_id);
}

// Centres: window 77 at (400, 200), window 78 at (1400, 800).
const VisibleWindow kLeftEditor{"Editor", 77, 0, 0, 800, 400};
const VisibleWindow kRightEditor{"Editor", 78, 1000, 600, 800, 400};

INSTANTIATE_TEST_SUITE_P(
    Table, FindDockedWindow,
    testing::Values(
        NearestCase{"same_number_wins_over_nearer_namesake",
                    {kLeftEditor, {"Other", 42, 3000, 0, 400, 400}},
                    {400, 200},
                    42},
        NearestCase{"nearest_centre_to_pet_corner", {kRightEditor, kLeftEditor}, {500, 254}, 77},
        NearestCase{"nearest_other_way", {kLeftEditor, kRightEditor}, {1300, 700}, 78},
        // Both centres are 800 away (sum of horizontal and vertical distance).
        NearestCase{"tie_keeps_the_earlier", {kRightEditor, kLeftEditor}, {900, 500}, 78},
        NearestCase{"name_must_match_exactly", {{"editor", 5, 0, 0, 400, 400}}, {0, 0}, 0},
        NearestCase{"nothing_left", {}, {0, 0}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

class DockFollowTest : public DockTestFixture {
 protected:
  platform::FakeWindow& pet() { return toolkit.window("main"); }
  void dock(DockAnchor anchor) { states.dock->anchor = std::move(anchor); }
  DockAnchor anchor() const { return *states.dock->anchor; }
  std::string follow() {
    auto answer = toolkit.invoke("main", "follow_docked_window", "{}");
    return (answer->ok ? "" : "error: ") + answer->value;
  }
  std::string patrol() {
    auto answer = toolkit.invoke("main", "patrol_docked_window", "{}");
    return (answer->ok ? "" : "error: ") + answer->value;
  }
};

TEST_F(DockFollowTest, a_window_moved_50_right_moves_the_pet_50_right_then_holds_steady) {
  dock({42, "Editor", "top", 100, 200, 200, true});
  pet().position = {500, 254};
  windows->add("Editor", 42, {450, 500, 800, 400});
  EXPECT_EQ(follow(), R"({"status":"moved","application":"Editor","edge":"top"})");
  EXPECT_EQ(pet().position, (Point{550, 254}));
  EXPECT_EQ(follow(), R"({"status":"steady","application":"Editor","edge":"top"})");
  EXPECT_EQ(pet().moves.size(), 1u);
  EXPECT_EQ(anchor().offset, 100);  // following never changes the offset
}

TEST_F(DockFollowTest, a_reopened_window_is_found_by_application_and_renumbered) {
  dock({42, "Editor", "top", 100, 200, 200, true});
  pet().position = {500, 254};
  windows->add("Other", 5, {400, 500, 800, 400});
  windows->add("Editor", 77, {400, 500, 800, 400});
  EXPECT_EQ(follow(), R"({"status":"steady","application":"Editor","edge":"top"})");
  EXPECT_EQ(anchor().window_id, 77u);
  EXPECT_EQ(saved(), R"({"window_id":77,"application":"Editor","edge":"top","offset":100,)"
                     R"("visual_width":200,"visual_height":200,"patrol_forward":true})");
}

TEST_F(DockFollowTest, a_narrower_window_pulls_the_pet_back_to_a_third_overhang) {
  dock({42, "Editor", "top", 700, 200, 200, true});
  pet().position = {1100, 254};
  windows->add("Editor", 42, {400, 500, 400, 400});
  EXPECT_EQ(follow(), R"({"status":"moved","application":"Editor","edge":"top"})");
  // 400 + 400 - 2 * 280 / 3 = 614: two thirds of the pet window stay on the window.
  EXPECT_EQ(pet().position, (Point{614, 254}));
  EXPECT_EQ(anchor().offset, 700);
}

TEST_F(DockFollowTest, a_side_dock_follows_vertically_within_the_side) {
  // Left side: x = wx + 90 - 200 - 40; y = wy + offset - 80, the visual top kept on the side.
  dock({42, "Editor", "left", 150, 200, 200, true});
  windows->add("Editor", 42, {400, 530, 800, 400});
  pet().position = {250, 570};
  EXPECT_EQ(follow(), R"({"status":"moved","application":"Editor","edge":"left"})");
  EXPECT_EQ(pet().position, (Point{250, 530 + 150 - 80}));

  // The window shrinks below offset + vh: the visual top is clamped to wy + wh - vh.
  windows->set_entries({});
  windows->add("Editor", 42, {400, 530, 800, 250});
  EXPECT_EQ(follow(), R"({"status":"moved","application":"Editor","edge":"left"})");
  EXPECT_EQ(pet().position, (Point{250, 530 + 50 - 80}));
}

TEST_F(DockFollowTest, right_side_spot_overlaps_the_right_edge_by_90) {
  dock({42, "Editor", "right", 0, 200, 200, true});
  windows->add("Editor", 42, {400, 500, 800, 400});
  EXPECT_EQ(follow(), R"({"status":"moved","application":"Editor","edge":"right"})");
  EXPECT_EQ(pet().position, (Point{1200 - 90 - 40, 500 - 80}));
}

TEST_F(DockFollowTest, a_closed_window_is_lost_and_the_dock_stays) {
  dock({42, "Editor", "top", 100, 200, 200, true});
  windows->add("Other", 5, {400, 500, 800, 400});
  EXPECT_EQ(follow(), R"({"status":"lost","application":"Editor","edge":"top"})");
  ASSERT_TRUE(states.dock->anchor);
  EXPECT_TRUE(pet().moves.empty());
}

TEST_F(DockFollowTest, without_a_dock_the_status_is_none) {
  EXPECT_EQ(follow(), R"({"status":"none","application":"","edge":""})");
  EXPECT_EQ(windows->queries(), 0);
}

TEST_F(DockFollowTest, an_unknown_edge_answers_none_with_the_anchor_texts) {
  dock({42, "Editor", "bottom", 0, 200, 200, true});
  windows->add("Editor", 42, {400, 500, 800, 400});
  EXPECT_EQ(follow(), R"({"status":"none","application":"Editor","edge":"bottom"})");
  EXPECT_TRUE(pet().moves.empty());
}

TEST_F(DockFollowTest, a_window_too_narrow_for_the_top_range_centres_the_pet) {
  pet().size = {650, 480};
  dock({42, "Tool", "top", 0, 300, 300, true});
  windows->add("Tool", 42, {500, 600, 200, 400});
  EXPECT_EQ(follow(), R"({"status":"moved","application":"Tool","edge":"top"})");
  EXPECT_EQ(pet().position, (Point{500 + (200 - 650) / 2, 600 - 480 + 34}));
}

TEST_F(DockFollowTest, follow_failures_carry_their_texts) {
  dock({42, "Editor", "top", 100, 200, 200, true});
  windows->add("Editor", 42, {450, 500, 800, 400});
  toolkit.move_error = "cannot move";
  EXPECT_EQ(follow(), "error: cannot move");
  windows->set_failure("无法读取系统窗口列表");
  EXPECT_EQ(follow(), "error: 无法读取系统窗口列表");
  ASSERT_TRUE(toolkit.destroy_window("main").ok());
  EXPECT_EQ(follow(), "error: 找不到桌宠窗口");
}

TEST_F(DockFollowTest, follow_converts_points_with_the_monitor_scale) {
  toolkit.monitor_list = {{"retina", {0, 0, 3840, 2160}, {0, 50, 3840, 2110}, 2.0}};
  pet().size = {560, 560};
  pet().position = {1000, 434};
  dock({42, "Editor", "top", 0, 200, 200, true});
  windows->add("Editor", 42, {525, 480, 400, 300});  // physical x 1050
  EXPECT_EQ(follow(), R"({"status":"moved","application":"Editor","edge":"top"})");
  EXPECT_EQ(pet().position, (Point{1050, 434}));
}

TEST_F(DockFollowTest, patrol_walks_a_top_edge_in_steps_of_110_and_turns_at_the_ends) {
  pet().size = {300, 280};
  dock({42, "Editor", "top", 0, 200, 200, true});
  windows->add("Editor", 42, {100, 500, 900, 400});
  // lo = -100, hi = 900 - 200 = 700.
  const std::vector<std::pair<std::int32_t, const char*>> expected{
      {110, "right"}, {220, "right"}, {330, "right"}, {440, "right"},
      {550, "right"}, {660, "right"}, {700, "right"}, {590, "left"},
      {480, "left"},  {370, "left"},  {260, "left"},  {150, "left"},
      {40, "left"},   {-70, "left"},  {-100, "left"}, {10, "right"}};
  for (const auto& [offset, direction] : expected) {
    EXPECT_EQ(patrol(), std::string(R"({"moved":true,"direction":")") + direction +
                            R"(","targetX":)" + std::to_string(100 + offset) + R"(,"targetY":254})")
        << offset;
    EXPECT_EQ(anchor().offset, offset);
  }
  EXPECT_TRUE(pet().moves.empty());  // the page moves the window
}

TEST_F(DockFollowTest, each_patrol_step_rewrites_the_file) {
  dock({42, "Editor", "left", 0, 200, 200, true});
  windows->add("Editor", 42, {400, 500, 800, 240});
  // Span 40: every step jumps the whole span and turns round.
  EXPECT_EQ(patrol(), R"({"moved":true,"direction":"down","targetX":250,"targetY":460})");
  EXPECT_EQ(saved(), R"({"window_id":42,"application":"Editor","edge":"left","offset":40,)"
                     R"("visual_width":200,"visual_height":200,"patrol_forward":false})");
  EXPECT_EQ(patrol(), R"({"moved":true,"direction":"up","targetX":250,"targetY":420})");
  EXPECT_EQ(saved(), R"({"window_id":42,"application":"Editor","edge":"left","offset":0,)"
                     R"("visual_width":200,"visual_height":200,"patrol_forward":true})");
  EXPECT_EQ(patrol(), R"({"moved":true,"direction":"down","targetX":250,"targetY":460})");
}

TEST_F(DockFollowTest, right_side_patrol_walks_down_the_right_edge) {
  dock({42, "Editor", "right", 0, 200, 200, true});
  windows->add("Editor", 42, {400, 500, 800, 600});
  EXPECT_EQ(patrol(), R"({"moved":true,"direction":"down","targetX":1070,"targetY":530})");
}

TEST_F(DockFollowTest, patrol_without_room_to_walk_changes_nothing) {
  const DockAnchor docked{42, "Editor", "left", 0, 200, 200, true};
  dock(docked);
  windows->add("Editor", 42, {400, 500, 800, 200});  // exactly vh high: span 0
  EXPECT_EQ(patrol(), R"({"moved":false,"direction":"","targetX":0,"targetY":0})");
  EXPECT_EQ(anchor().offset, 0);
  EXPECT_TRUE(anchor().patrol_forward);
  EXPECT_EQ(saved(), "<absent>");
}

TEST_F(DockFollowTest, patrol_after_the_window_closed_does_not_fall_back_to_the_application) {
  dock({42, "Editor", "top", 0, 200, 200, true});
  windows->add("Editor", 77, {100, 500, 900, 400});
  EXPECT_EQ(patrol(), R"({"moved":false,"direction":"","targetX":0,"targetY":0})");
  EXPECT_EQ(anchor().window_id, 42u);
}

TEST_F(DockFollowTest, patrol_without_a_dock_or_with_an_unknown_edge_does_not_move) {
  EXPECT_EQ(patrol(), R"({"moved":false,"direction":"","targetX":0,"targetY":0})");
  dock({42, "Editor", "bottom", 0, 200, 200, true});
  windows->add("Editor", 42, {100, 500, 900, 400});
  EXPECT_EQ(patrol(), R"({"moved":false,"direction":"","targetX":0,"targetY":0})");
}

TEST_F(DockFollowTest, patrol_from_an_offset_beyond_a_shrunk_window_stays_on_the_edge) {
  pet().size = {300, 280};
  dock({42, "Editor", "top", 900, 200, 200, false});
  windows->add("Editor", 42, {100, 500, 600, 400});  // hi = 400
  EXPECT_EQ(patrol(), R"({"moved":true,"direction":"left","targetX":390,"targetY":254})");
  EXPECT_EQ(anchor().offset, 290);
}

TEST_F(DockFollowTest, patrol_failures_carry_their_texts) {
  dock({42, "Editor", "top", 0, 200, 200, true});
  windows->set_failure("无法读取系统窗口列表");
  EXPECT_EQ(patrol(), "error: 无法读取系统窗口列表");
  windows->set_failure(std::nullopt);
  windows->add("Editor", 42, {100, 500, 900, 400});
  ASSERT_TRUE(toolkit.destroy_window("main").ok());
  EXPECT_EQ(patrol(), "error: 找不到桌宠窗口");
  EXPECT_EQ(anchor().offset, 0);
}

}  // namespace
}  // namespace purrlo::desktop
