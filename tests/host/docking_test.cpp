#include "desktop/docking.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/desktop_items.h"
#include "dock_test_fixture.h"
#include "util/files.h"

namespace purrlo::desktop {
namespace {

using platform::PointRect;

// A 280 x 280 pet window drawing a 200 x 200 pet: the visual box is inset 40, its top 80 below
// the window's top. With the pet window at (px, py): VL = px + 40, VR = px + 240,
// VB = py + 280, centre (px + 140, py + 180).
constexpr PetFrame kPetAt500{500, 220, 280, 280};
constexpr std::int32_t kVisual = 200;

VisibleWindow window(std::string application, std::int32_t id, std::int32_t x, std::int32_t y,
                     std::int32_t width, std::int32_t height) {
  return {std::move(application), id, x, y, width, height};
}

// A window whose top edge is at y = 500, from x = 400 to 1200.
const VisibleWindow kEditor = window("Editor", 42, 400, 500, 800, 400);

TEST(VisualBox, clamps_the_drawn_size_into_the_pet_window) {
  EXPECT_EQ(clamp_visual_size(100, 280), 160);
  EXPECT_EQ(clamp_visual_size(400, 280), 280);
  EXPECT_EQ(clamp_visual_size(200, 280), 200);
  EXPECT_EQ(clamp_visual_size(-5, 280), 160);
  // A pet window smaller than 160 is the visual box itself.
  EXPECT_EQ(clamp_visual_size(200, 150), 150);
  EXPECT_EQ(clamp_visual_size(100, 150), 150);

  const auto box = visual_box({100, 50, 281, 300}, 200, 100);
  EXPECT_EQ(box.inset, 40);  // (281 - 200) / 2 rounds toward zero
  EXPECT_EQ(box.left, 140);
  EXPECT_EQ(box.right, 340);
  EXPECT_EQ(box.top, 190);
  EXPECT_EQ(box.bottom, 350);
  EXPECT_EQ(box.centre_x, 240);
  EXPECT_EQ(box.centre_y, 270);
}

struct TopEdgeCase {
  const char* name;
  PetFrame pet;
  bool docks_on_top;
};

class TopEdgeReach : public testing::TestWithParam<TopEdgeCase> {};

TEST_P(TopEdgeReach, needs_the_visual_bottom_within_60_and_more_than_30_overlap) {
  const auto best = choose_dock(GetParam().pet, kVisual, kVisual, 0, {}, {kEditor});
  EXPECT_EQ(best.has_value() && best->edge == "top", GetParam().docks_on_top);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TopEdgeReach,
    testing::Values(TopEdgeCase{"bottom_60_above", {500, 160, 280, 280}, true},
                    TopEdgeCase{"bottom_60_below", {500, 280, 280, 280}, true},
                    TopEdgeCase{"bottom_61_above", {500, 159, 280, 280}, false},
                    TopEdgeCase{"bottom_61_below", {500, 281, 280, 280}, false},
                    // VR = 430 = wx + 30: an overlap of exactly 30 at the left end is not enough.
                    TopEdgeCase{"overlap_30_at_left_end", {190, 220, 280, 280}, false},
                    TopEdgeCase{"overlap_31_at_left_end", {191, 220, 280, 280}, true},
                    // VL = 1170 = wx + ww - 30.
                    TopEdgeCase{"overlap_30_at_right_end", {1130, 220, 280, 280}, false},
                    TopEdgeCase{"overlap_31_at_right_end", {1129, 220, 280, 280}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChooseDock, top_edge_spot_sinks_the_pet_34_into_the_edge_and_keeps_its_x) {
  const auto best = choose_dock(kPetAt500, kVisual, kVisual, 0, {}, {kEditor});
  ASSERT_TRUE(best);
  EXPECT_EQ(best->edge, "top");
  EXPECT_EQ(best->name, "Editor");
  EXPECT_EQ(best->window_id, 42);
  EXPECT_EQ(best->distance, 0);
  EXPECT_EQ(best->target_x, 500);
  EXPECT_EQ(best->target_y, 500 - 280 + 34);
  EXPECT_EQ(best->offset, 100);
  EXPECT_EQ(best->visual_width, 200);
  EXPECT_EQ(best->visual_height, 200);
}

struct PullCase {
  const char* name;
  std::int32_t pet_x;
  std::int32_t target_x;
};

class TopEdgePull : public testing::TestWithParam<PullCase> {};

TEST_P(TopEdgePull, pulls_the_x_into_a_third_overhang_at_either_end) {
  // Allowed x: 400 - 280 / 3 = 307 ... 1200 - 560 / 3 = 1014.
  const auto wide = window("Editor", 42, 400, 500, 800, 400);
  const auto best = choose_dock({GetParam().pet_x, 220, 280, 280}, 160, kVisual, 0, {}, {wide});
  ASSERT_TRUE(best);
  ASSERT_EQ(best->edge, "top");
  EXPECT_EQ(best->target_x, GetParam().target_x);
  EXPECT_EQ(best->offset, GetParam().target_x - 400);
}

INSTANTIATE_TEST_SUITE_P(Table, TopEdgePull,
                         testing::Values(PullCase{"inside_keeps_x", 700, 700},
                                         PullCase{"low_end_exactly", 307, 307},
                                         PullCase{"beyond_left_end", 300, 307},
                                         PullCase{"beyond_right_end", 1050, 1014}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChooseDock, a_window_at_the_top_of_the_monitor_offers_its_sides_but_not_its_top) {
  const auto at_top = window("Editor", 7, 400, 0, 800, 600);
  // VR = 400 touches the window's left edge; VB = 380, VT = 180.
  const auto best = choose_dock({160, 100, 280, 280}, kVisual, kVisual, 0, {}, {at_top});
  ASSERT_TRUE(best);
  EXPECT_EQ(best->edge, "left");
  EXPECT_EQ(best->target_x, 400 + 90 - 200 - 40);
  EXPECT_EQ(best->target_y, 180 - 80);
  EXPECT_EQ(best->offset, 180);

  // With the monitor's top far above, the same edge is offered: the monitor top forbade it.
  const auto lower = choose_dock({500, -280, 280, 280}, kVisual, kVisual, -1000, {}, {at_top});
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->edge, "top");
}

TEST(ChooseDock, right_side_spot_overlaps_the_edge_by_90) {
  // VL = 1210 is 10 right of the window's right edge (1200).
  const auto best = choose_dock({1170, 300, 280, 280}, kVisual, kVisual, 0, {}, {kEditor});
  ASSERT_TRUE(best);
  EXPECT_EQ(best->edge, "right");
  EXPECT_EQ(best->distance, 10);
  EXPECT_EQ(best->target_x, 1200 - 90 - 40);
  // The visual top (380) is clamped to [500, 700] on the side.
  EXPECT_EQ(best->offset, 0);
  EXPECT_EQ(best->target_y, 500 - 80);
}

TEST(ChooseDock, a_side_needs_more_than_30_of_vertical_overlap) {
  // VB = 530 = wy + 30.
  EXPECT_FALSE(choose_dock({160, 250, 280, 280}, kVisual, kVisual, 0, {}, {kEditor}));
  EXPECT_TRUE(choose_dock({160, 251, 280, 280}, kVisual, kVisual, 0, {}, {kEditor}));
}

TEST(ChooseDock, top_beats_left_on_equal_distance) {
  // VR = 440 (left distance 40), VB = 540 (top distance 40).
  const auto best = choose_dock({200, 260, 280, 280}, kVisual, kVisual, 0, {}, {kEditor});
  ASSERT_TRUE(best);
  EXPECT_EQ(best->edge, "top");
  EXPECT_EQ(best->distance, 40);
}

TEST(ChooseDock, the_front_window_wins_on_equal_distance) {
  const auto front = window("Front", 1, 400, 520, 800, 400);
  const auto back = window("Back", 2, 400, 480, 800, 400);
  const auto best = choose_dock(kPetAt500, kVisual, kVisual, 0, {}, {front, back});
  ASSERT_TRUE(best);
  EXPECT_EQ(best->name, "Front");
  const auto reversed = choose_dock(kPetAt500, kVisual, kVisual, 0, {}, {back, front});
  EXPECT_EQ(reversed->name, "Back");
  // A strictly nearer window further back still wins.
  const auto nearer = window("Nearer", 3, 400, 505, 800, 400);
  EXPECT_EQ(choose_dock(kPetAt500, kVisual, kVisual, 0, {}, {front, nearer})->name, "Nearer");
}

TEST(ChooseDock, icon_against_window) {
  // The pet's centre is (640, 400); the editor's top edge is 40 below the visual bottom.
  const auto lower_editor = window("Editor", 42, 400, 540, 800, 400);
  const DesktopItem icon_40{"Notes", 680, 400};
  const DesktopItem icon_100{"Notes", 640, 500};
  const DesktopItem icon_101{"Notes", 640, 501};

  auto best = choose_dock(kPetAt500, kVisual, kVisual, 0, {icon_40}, {lower_editor});
  ASSERT_TRUE(best);
  EXPECT_EQ(best->edge, "desktop_item");  // considered first, kept on the tie
  EXPECT_EQ(best->name, "Notes");
  EXPECT_EQ(best->target_x, 680 - 280 + 64);
  EXPECT_EQ(best->target_y, 400 - 96);

  const auto editor_50 = window("Editor", 42, 400, 550, 800, 400);
  best = choose_dock(kPetAt500, kVisual, kVisual, 0, {icon_100}, {editor_50});
  EXPECT_EQ(best->edge, "top");

  best = choose_dock(kPetAt500, kVisual, kVisual, 0, {icon_100}, {});
  ASSERT_TRUE(best);
  EXPECT_EQ(best->edge, "desktop_item");
  EXPECT_FALSE(choose_dock(kPetAt500, kVisual, kVisual, 0, {icon_101}, {}));
}

TEST(ChooseDock, icon_target_stays_below_the_monitor_top) {
  const auto best = choose_dock({0, -100, 280, 280}, kVisual, kVisual, 0, {{"Disk", 140, 50}}, {});
  ASSERT_TRUE(best);
  EXPECT_EQ(best->target_y, 0);
}

TEST(ChooseDock, a_window_too_narrow_for_the_pet_window_offers_no_top_edge) {
  // A 650 px pet window may overhang by 216 on the left and must keep 433 on the window:
  // a 200 px window has no room.
  const auto narrow = window("Tool", 5, 500, 500, 200, 400);
  const PetFrame wide_pet{300, 20, 650, 480};
  EXPECT_FALSE(top_edge_range(500, 200, 650));
  EXPECT_FALSE(choose_dock(wide_pet, 300, 300, 0, {}, {narrow}));
  ASSERT_TRUE(top_edge_range(500, 217, 650));
}

class DockingTest : public DockTestFixture {
 protected:
  void SetUp() override {
    DockTestFixture::SetUp();
    toolkit.window("main").position = {500, 220};
  }

  auto invoke(std::string command, std::string args = "{}") {
    return toolkit.invoke("main", std::move(command), std::move(args));
  }
  util::Result<WindowDockResult> dock_with_items(std::vector<DesktopItem> items) {
    return dock_pet_to_nearest_window(
        toolkit, *states.dock, *windows, [items] { return items; }, kVisual, kVisual);
  }
};

TEST_F(DockingTest, window_dock_answers_the_spot_remembers_it_and_writes_the_file) {
  windows->add("Editor", 42, {400, 500, 800, 400});
  auto answer = invoke("dock_pet_to_nearest_window", R"({"visualWidth":200,"visualHeight":200})");
  ASSERT_TRUE(answer->ok) << answer->value;
  EXPECT_EQ(answer->value,
            R"({"docked":true,"application":"Editor","edge":"top","targetX":500,"targetY":254})");
  EXPECT_EQ(saved(), R"({"window_id":42,"application":"Editor","edge":"top","offset":100,)"
                     R"("visual_width":200,"visual_height":200,"patrol_forward":true})");
  // The host only computes the spot; the page moves the window.
  EXPECT_TRUE(toolkit.window("main").moves.empty());

  answer = invoke("current_window_dock");
  EXPECT_EQ(answer->value,
            R"({"docked":true,"application":"Editor","edge":"top","targetX":0,"targetY":0})");
}

TEST_F(DockingTest, file_keeps_non_ascii_names_as_utf8) {
  windows->add("微信", 9, {400, 500, 800, 400});
  auto answer = invoke("dock_pet_to_nearest_window", R"({"visualWidth":200,"visualHeight":200})");
  ASSERT_TRUE(answer->ok);
  EXPECT_EQ(saved(), R"({"window_id":9,"application":"微信","edge":"top","offset":100,)"
                     R"("visual_width":200,"visual_height":200,"patrol_forward":true})");
}

TEST_F(DockingTest, nothing_in_reach_answers_not_docked_and_deletes_the_file) {
  ASSERT_TRUE(util::write_file(dock_file(), "{}").ok());
  states.dock->anchor = DockAnchor{1, "Old", "top", 0, 200, 200, false};
  windows->add("Editor", 42, {400, 900, 800, 400});
  auto answer = invoke("dock_pet_to_nearest_window", R"({"visualWidth":200,"visualHeight":200})");
  ASSERT_TRUE(answer->ok);
  EXPECT_EQ(answer->value,
            R"({"docked":false,"application":"","edge":"","targetX":0,"targetY":0})");
  EXPECT_FALSE(states.dock->anchor);
  EXPECT_FALSE(std::filesystem::exists(dock_file()));
}

TEST_F(DockingTest, an_icon_dock_is_not_remembered) {
  states.dock->anchor = DockAnchor{1, "Old", "top", 0, 200, 200, false};
  ASSERT_TRUE(util::write_file(dock_file(), "stale").ok());
  auto result = dock_with_items({{"Notes", 680, 400}});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, (WindowDockResult{true, "Notes", "desktop_item", 464, 304}));
  EXPECT_FALSE(states.dock->anchor);
  EXPECT_EQ(current_window_dock(*states.dock), WindowDockResult{});
  EXPECT_FALSE(std::filesystem::exists(dock_file()));
}

TEST_F(DockingTest, window_list_failure_fails_and_leaves_the_dock_alone) {
  const DockAnchor before{1, "Old", "left", 12, 200, 200, false};
  states.dock->anchor = before;
  ASSERT_TRUE(util::write_file(dock_file(), "kept").ok());
  windows->set_failure("无法读取系统窗口列表");
  auto answer = invoke("dock_pet_to_nearest_window", R"({"visualWidth":200,"visualHeight":200})");
  ASSERT_TRUE(answer->answered);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, "无法读取系统窗口列表");
  ASSERT_TRUE(states.dock->anchor);
  EXPECT_EQ(states.dock->anchor->offset, 12);
  EXPECT_EQ(saved(), "kept");
}

TEST_F(DockingTest, toolkit_failures_and_a_missing_pet_window_fail_the_dock) {
  toolkit.monitor_error = "monitor query failed";
  auto answer = invoke("dock_pet_to_nearest_window", R"({"visualWidth":200,"visualHeight":200})");
  EXPECT_EQ(answer->value, "monitor query failed");
  ASSERT_TRUE(toolkit.destroy_window("main").ok());
  answer = invoke("dock_pet_to_nearest_window", R"({"visualWidth":200,"visualHeight":200})");
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, "找不到桌宠窗口");
}

TEST_F(DockingTest, without_a_monitor_the_top_is_0_and_the_scale_1) {
  toolkit.monitor_list.clear();
  windows->add("Editor", 42, {400, 500, 800, 400});
  auto result = dock_with_items({});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, (WindowDockResult{true, "Editor", "top", 500, 254}));
}

TEST_F(DockingTest, on_a_scaled_display_points_and_css_pixels_become_physical_pixels) {
  toolkit.monitor_list = {{"retina", {0, 0, 3840, 2160}, {0, 50, 3840, 2110}, 2.0}};
  auto& pet = toolkit.window("main");
  pet.size = {560, 560};
  pet.position = {1000, 440};
  // 100 x 100 CSS px is a 200 x 200 physical box: VL = 1180, VR = 1380, VB = 1000.
  windows->add("Editor", 42, {500, 480, 400, 300});  // physical: 1000, 960, 800 x 600
  auto result = dock_pet_to_nearest_window(toolkit, *states.dock, *windows, {}, 100, 100);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, (WindowDockResult{true, "Editor", "top", 1000, 960 - 560 + 34}));
  EXPECT_EQ(states.dock->anchor->offset, 0);
  EXPECT_EQ(states.dock->anchor->visual_width, 200);
}

TEST_F(DockingTest, release_clears_the_dock_and_deletes_the_file) {
  states.dock->anchor = DockAnchor{1, "Old", "top", 0, 200, 200, true};
  ASSERT_TRUE(util::write_file(dock_file(), "{}").ok());
  auto answer = invoke("release_window_dock");
  ASSERT_TRUE(answer->ok);
  EXPECT_EQ(answer->value, "null");
  EXPECT_FALSE(states.dock->anchor);
  EXPECT_FALSE(std::filesystem::exists(dock_file()));
  answer = invoke("current_window_dock");
  EXPECT_EQ(answer->value,
            R"({"docked":false,"application":"","edge":"","targetX":0,"targetY":0})");
  // Releasing again, with no file and no dock, still succeeds.
  EXPECT_TRUE(invoke("release_window_dock")->ok);
}

TEST_F(DockingTest, unknown_configuration_directory_writes_nothing_and_still_docks) {
  toolkit.directories.reset();
  windows->add("Editor", 42, {400, 500, 800, 400});
  auto answer = invoke("dock_pet_to_nearest_window", R"({"visualWidth":200,"visualHeight":200})");
  ASSERT_TRUE(answer->ok);
  EXPECT_FALSE(dock_anchor_path(toolkit));
  EXPECT_TRUE(states.dock->anchor);
}

TEST_F(DockingTest, start_up_clearing_deletes_a_stale_file_and_ignores_a_missing_one) {
  ASSERT_TRUE(util::write_file(dock_file(), "{}").ok());
  clear_saved_dock_anchor(root / "config");
  EXPECT_FALSE(std::filesystem::exists(dock_file()));
  clear_saved_dock_anchor(root / "config");
  clear_saved_dock_anchor(root / "nowhere");
}

TEST_F(DockingTest, visual_size_arguments_must_be_32_bit_integers) {
  auto answer = invoke("dock_pet_to_nearest_window", R"({"visualWidth":12.5,"visualHeight":200})");
  EXPECT_FALSE(answer->ok);
  EXPECT_NE(answer->value.find("visualWidth"), std::string::npos);
}

}  // namespace
}  // namespace purrlo::desktop
