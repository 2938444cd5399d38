/*
 * Checks thrown and dropped window motions at two levels. The first tests call throw_path and
 * drop_path directly and compare the returned frame lists with hand-worked positions. The later
 * ones send commands as JSON through a fixture whose toolkit has a clock moved by hand: a test
 * invokes, advances in 16 ms periods, then reads the recorded moves and the answer. Commands that
 * touch the window's geometry share one queue, so with nothing running the first frame is applied
 * inside invoke, and otherwise the command waits for the motion before it.
 */
#include "pet_window/throw_and_drop.h"

#include <gtest/gtest.h>

#include "motion_commands_fixture.h"

namespace purrlo::pet_window {

namespace {

using namespace std::chrono_literals;

// Where a throw without walls is after k frames: the exact sum of the per-frame steps.
double flight_y(double start_y, double velocity_y, int k) {
  // Frame i first adds 25 px/s to the speed and then moves by speed / 60, which sums to the k (k +
  // 1) / 2 term. From rest, two frames give (25 + 50) / 60 = 1.25 px.
  return start_y + (velocity_y * k + 25.0 * k * (k + 1) / 2) / 60;
}

TEST(ThrowPath, horizontal_speed_is_clamped_to_1500_and_the_fall_speeds_up_until_the_floor) {
  // 3000 px/s is cut to 1500, which at 60 frames a second is 25 px per frame.
  const auto path = throw_path({100, 200}, kPet, kWorkArea, 3000, 0);
  ASSERT_TRUE(path.landed);
  // 200 + 25 k (k + 1) / 120 reaches the floor (788) in frame 53.
  ASSERT_EQ(path.frames.size(), 53u);
  // Stops short of frame 53, whose free fall would reach 796.25. That frame is cut to the floor,
  // so it is checked apart.
  for (int k = 1; k < 53; ++k) {
    EXPECT_EQ(path.frames[k - 1].x, 100 + 25 * k) << "frame " << k;
    // Frames hold whole pixels, so they may differ from the exact sum by half a pixel; 1e-9
    // absorbs floating-point error.
    EXPECT_NEAR(path.frames[k - 1].y, flight_y(200, 0, k), 0.5 + 1e-9) << "frame " << k;
  }
  EXPECT_EQ(path.frames.back(), (Point{100 + 25 * 53, kFloor}));
}

TEST(ThrowPath, bounces_off_both_walls_keeping_42_percent_of_the_speed) {
  // A narrow work area: the window's x runs from 0 to 320.
  const Rect narrow{0, 0, 600, 1000};
  // After 90 frames the height has changed by (-108000 + 102375) / 60 = -93.75 px, so no landing
  // shortens the path before both walls are hit.
  const auto path = throw_path({50, 600}, kPet, narrow, -1500, -1200);
  ASSERT_EQ(path.frames.size(), static_cast<std::size_t>(kThrowFrames));
  EXPECT_FALSE(path.landed);
  EXPECT_EQ(path.frames[0].x, 25);
  // Reaching 0 exactly is not yet a bounce. If it were, the next frame would already show 11
  // instead of 0.
  EXPECT_EQ(path.frames[1].x, 0);
  EXPECT_EQ(path.frames[2].x, 0);   // stopped by the left wall, now 630 px/s to the right
  EXPECT_EQ(path.frames[3].x, 11);  // 10.5 rounds away from zero
  // Thirty steps of 10.5 px make 315. The next would reach 325.5 and is cut to 320; the 5.5 px
  // overshoot is dropped, not reflected, so the way back starts from 320.
  EXPECT_EQ(path.frames[32].x, 315);
  EXPECT_EQ(path.frames[33].x, 320);  // the right wall, now 264.6 px/s to the left
  EXPECT_EQ(path.frames[34].x, 316);  // 315.59
  for (const auto& frame : path.frames) {
    EXPECT_GE(frame.x, 0);
    EXPECT_LE(frame.x, 320);
  }
}

TEST(ThrowPath, upward_throw_from_the_floor_rises_47_frames_and_ends_in_mid_air) {
  const auto path = throw_path({500, kFloor}, kPet, kWorkArea, 0, -5000);  // clamped to -1200
  // A flight that meets no floor is cut off after 90 frames, here with the window still 93.75 px
  // up.
  ASSERT_EQ(path.frames.size(), 90u);
  EXPECT_FALSE(path.landed);
  for (int k = 1; k <= 90; ++k)
    EXPECT_NEAR(path.frames[k - 1].y, flight_y(kFloor, -1200, k), 0.5 + 1e-9) << k;
  // Rising while the speed is upwards (frames 1 to 47), at rest in frame 48, 470 px up.
  EXPECT_DOUBLE_EQ(flight_y(kFloor, -1200, 47), kFloor - 470);
  EXPECT_DOUBLE_EQ(flight_y(kFloor, -1200, 48), kFloor - 470);
  EXPECT_EQ(path.frames[46].y, kFloor - 470);
  EXPECT_EQ(path.frames[47].y, kFloor - 470);
  EXPECT_LT(path.frames[45].y, path.frames[10].y);
  EXPECT_LT(path.frames.back().y, kFloor);
}

TEST(ThrowPath, there_is_no_ceiling) {
  // The top of this flight is 470 px above the start, at y = -370. A path held at the upper edge
  // would stop at kWorkArea.y.
  const auto path = throw_path({500, 100}, kPet, kWorkArea, 0, -1200);
  EXPECT_LT(path.frames[46].y, kWorkArea.y);
}

TEST(ThrowPath, standing_on_the_floor_a_level_throw_lands_in_one_frame) {
  // Even from rest the first frame adds 25 px/s, so its step points below the floor and counts as
  // a landing. The sideways step of 600 / 60 = 10 px is still taken in that frame.
  for (const double velocity_y : {0.0, 400.0, 5000.0}) {
    const auto path = throw_path({500, kFloor}, kPet, kWorkArea, 600, velocity_y);
    ASSERT_EQ(path.frames.size(), 1u) << velocity_y;
    EXPECT_TRUE(path.landed);
    EXPECT_EQ(path.frames[0], (Point{510, kFloor}));
  }
}

TEST(ThrowPath, keeps_fractions_between_frames) {
  // 30 px/s is half a pixel per frame: the window moves every other frame, not never.
  const auto path = throw_path({500, 100}, kPet, kWorkArea, 30, -1200);
  // Four half-pixel steps make 2 px. If the rounded position were fed into the next step, 500.5
  // would become 501 each time and this would be 504.
  EXPECT_EQ(path.frames[3].x, 502);
  EXPECT_EQ(path.frames[9].x, 505);
}

TEST(DropPath, falls_300_px_in_30_frames_with_a_quadratic_ease_in) {
  const auto frames = drop_path({400, kFloor - 300}, kPet, kWorkArea);
  // Step i covers 300 × (i / 30)², so step 1 gives 0.33 px and step 29 gives 280.33 px.
  ASSERT_EQ(frames.size(), 30u);
  EXPECT_EQ(frames[0], (Point{400, kFloor - 300}));  // 0.33 px: no visible move
  EXPECT_EQ(frames[28].y, kFloor - 20);              // 19.67 px before the floor
  EXPECT_EQ(frames[29], (Point{400, kFloor}));
  for (std::size_t i = 1; i < frames.size(); ++i)
    EXPECT_GE(frames[i].y, frames[i - 1].y);
}

TEST(DropPath, a_window_below_the_floor_rises_to_it) {
  // The distance is negative here, but the same easing applies: step 15 of 30 covers a quarter of
  // -90 px, which is -22.5.
  const auto frames = drop_path({400, kFloor + 90}, kPet, kWorkArea);
  EXPECT_EQ(frames.back().y, kFloor);
  EXPECT_EQ(frames[14].y, kFloor + 68);  // 878 - 22.5 = 855.5, rounded away from zero
}

// The allowed x runs from 0 to the work area's width minus the window's, so a 280 px pet stops at
// 1640. For a 2000 px window that upper limit would be -80; the left limit wins and x becomes 0.
struct WallCase {
  const char* name;
  std::int32_t start_x;
  Size size;
  std::int32_t expected_x;
};

class DropWalls : public testing::TestWithParam<WallCase> {};

TEST_P(DropWalls, first_frame_already_moves_the_window_into_the_walls) {
  const auto frames = drop_path({GetParam().start_x, 100}, GetParam().size, kWorkArea);
  for (const auto& frame : frames)
    EXPECT_EQ(frame.x, GetParam().expected_x);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DropWalls,
    testing::Values(WallCase{"left_of_the_work_area", -50, kPet, 0},
                    WallCase{"right_of_the_work_area", 1900, kPet, 1640},
                    WallCase{"inside", 700, kPet, 700},
                    WallCase{"wider_than_the_work_area_sticks_left", 300, {2000, 280}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhysicsCommands, upward_throw_answers_after_90_frames_and_one_more_period) {
  pet().position = {500, kFloor};
  auto answer = invoke("throw_pet", R"({"velocityX":0,"velocityY":-1200})");
  EXPECT_EQ(pet().moves.size(), 1u);  // the first frame comes at once
  // The first frame falls at 0 ms, so frame 90 falls at 89 × 16 = 1424 ms and the answer at 1440
  // ms. Splitting the last period into 15 ms and 1 ms pins the answer to that tick.
  toolkit.advance(89 * 16ms);
  EXPECT_EQ(pet().moves.size(), 90u);
  EXPECT_FALSE(answer->answered);
  toolkit.advance(15ms);
  EXPECT_FALSE(answer->answered);
  toolkit.advance(1ms);
  ASSERT_TRUE(answer->answered);
  EXPECT_TRUE(answer->ok) << answer->value;
  EXPECT_EQ(pet().moves.size(), 90u);
  EXPECT_LT(pet().position.y, kFloor);
}

// A notice growing the window in the middle of a flight: the window must end at its new size,
// standing on the floor, not where the old size's frames would have put it.
TEST_F(PhysicsCommands, geometry_changes_wait_for_the_motion_and_land_on_the_floor) {
  struct Case {
    const char* motion;
    const char* args;
  };
  const Case cases[] = {
      {"throw_pet", R"({"velocityX":900,"velocityY":0})"},
      {"drop_pet_to_desktop", "{}"},
      {"animate_pet_window", R"({"targetX":300,"targetY":400,"arcHeight":60})"},
  };
  for (const auto& c : cases) {
    // The previous round left the window elsewhere and at 610 × 370. Without this reset the check
    // that the size is still kPet would fail.
    pet().position = {500, 200};
    pet().size = kPet;
    auto moving = invoke(c.motion, c.args);
    // Five periods apply six frames, while the shortest of these motions has 22, so the resize
    // surely arrives in mid-motion.
    toolkit.advance(80ms);
    ASSERT_FALSE(moving->answered) << c.motion;
    auto resized = invoke("resize_pet_window", R"({"width":610,"height":370,"anchor":"right"})");
    EXPECT_FALSE(resized->answered) << c.motion;
    EXPECT_EQ(pet().size, kPet) << c.motion;
    // The bound of 200 periods, 3.2 s, turns a resize that is stuck in the queue into a failed
    // assertion instead of an endless loop.
    for (int i = 0; i < 200 && !resized->answered; ++i)
      toolkit.advance(16ms);
    ASSERT_TRUE(moving->answered && resized->answered) << c.motion;
    EXPECT_TRUE(resized->ok) << resized->value;
    EXPECT_EQ(pet().size, (Size{610, 370})) << c.motion;
    // The animation ends in the air at its target, so the floor rule is for the other two. The
    // bottom edge is compared because the resize keeps it and moves the top up by the added
    // height.
    if (std::string_view(c.motion) != "animate_pet_window") {
      // Grown upwards from where the motion left the old size standing.
      EXPECT_EQ(pet().position.y + pet().size.height, kFloor + kPet.height) << c.motion;
    }
  }
}

TEST_F(PhysicsCommands, a_resize_with_no_motion_running_answers_at_once) {
  // The clock is not advanced before the check: with an empty queue the resize must finish inside
  // invoke.
  auto resized = invoke("resize_pet_window", R"({"width":610,"height":370})");
  ASSERT_TRUE(resized->answered);
  EXPECT_TRUE(resized->ok) << resized->value;
  EXPECT_EQ(pet().size, (Size{610, 370}));
}

TEST_F(PhysicsCommands, a_throw_that_lands_answers_on_arrival) {
  pet().position = {500, kFloor};
  // A landing is answered in the same tick as its last frame, without the extra period that a
  // flight ending in mid-air waits for. Here the landing frame is also the first one.
  auto answer = invoke("throw_pet", R"({"velocityX":600,"velocityY":0})");
  ASSERT_TRUE(answer->answered);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(pet().moves, (std::vector<Point>{{510, kFloor}}));
}

TEST_F(PhysicsCommands, a_throw_queues_behind_a_running_move) {
  pet().position = {500, 300};
  auto move = invoke("animate_pet_window", R"({"targetX":600,"targetY":400,"arcHeight":0})");
  auto thrown = invoke("throw_pet", R"({"velocityX":0,"velocityY":900})");
  EXPECT_EQ(pet().moves.size(), 1u);
  // After 22 periods the move is answered and the throw starts in the same tick, so index 22
  // already holds its first frame: 400 + 925 / 60 = 415.4 px.
  toolkit.advance(22 * 16ms);
  ASSERT_TRUE(move->answered);
  // The throw starts where the move ended.
  EXPECT_EQ(pet().moves[22].x, 600);
  EXPECT_GT(pet().moves[22].y, 400);
  toolkit.advance(2s);
  ASSERT_TRUE(thrown->answered);
  EXPECT_TRUE(thrown->ok);
  EXPECT_EQ(pet().position, (Point{600, kFloor}));
}

TEST_F(PhysicsCommands, drop_ends_on_the_floor_and_answers_one_period_after_the_last_frame) {
  // Starting 40 px left of the work area makes the wall correction visible in the first frame,
  // where the fall itself is still under half a pixel.
  pet().position = {-40, kFloor - 300};
  auto answer = invoke("drop_pet_to_desktop");
  ASSERT_EQ(pet().moves.size(), 1u);
  EXPECT_EQ(pet().moves[0], (Point{0, kFloor - 300}));
  toolkit.advance(29 * 16ms);
  EXPECT_EQ(pet().position, (Point{0, kFloor}));
  EXPECT_FALSE(answer->answered);
  toolkit.advance(16ms);
  ASSERT_TRUE(answer->answered);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(pet().moves.size(), 30u);
}

TEST_F(PhysicsCommands, a_failing_move_ends_the_throw_with_the_platform_text) {
  pet().position = {500, 100};
  auto answer = invoke("throw_pet", R"({"velocityX":0,"velocityY":0})");
  // Frames at 0, 16, 32 and 48 ms make four moves. The fifth is refused and not recorded, and its
  // error text becomes the answer unchanged.
  toolkit.advance(3 * 16ms);
  toolkit.move_error = "window is gone";
  toolkit.advance(16ms);
  ASSERT_TRUE(answer->answered);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, "window is gone");
  EXPECT_EQ(pet().moves.size(), 4u);
}

TEST_F(PhysicsCommands, throw_without_velocity_x_is_rejected_and_nothing_moves) {
  pet().position = {500, 100};
  auto answer = invoke("throw_pet", R"({"velocityY":100})");
  ASSERT_TRUE(answer->answered);
  EXPECT_FALSE(answer->ok);
  EXPECT_NE(answer->value.find("velocityX"), std::string::npos);
  // A throw that had been queued despite the rejection would show up as moves during this second.
  toolkit.advance(1s);
  EXPECT_TRUE(pet().moves.empty());
}

TEST_F(PhysicsCommands, motions_without_a_monitor_or_window_fail_with_fixed_texts) {
  pet().position = {5000, 5000};  // on no monitor
  for (const char* command : {"throw_pet", "drop_pet_to_desktop", "should_quiet_for_fullscreen"}) {
    auto answer = invoke(command, R"({"velocityX":1,"velocityY":1})");
    ASSERT_TRUE(answer->answered) << command;
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, "找不到当前显示器") << command;
  }
  // With the window gone the text changes as well, so the window is looked up before its monitor.
  ASSERT_TRUE(toolkit.destroy_window("main").ok());
  for (const char* command : {"throw_pet", "drop_pet_to_desktop", "should_quiet_for_fullscreen"}) {
    auto answer = invoke(command, R"({"velocityX":1,"velocityY":1})");
    ASSERT_TRUE(answer->answered) << command;
    EXPECT_EQ(answer->value, "找不到桌宠窗口") << command;
  }
}

TEST_F(SideBySideMonitors,
       throws_bounce_off_the_walls_of_the_pets_own_monitor_and_land_on_its_floor) {
  for (const auto& on : kSideBySide) {
    const Rect& area = on.monitor.work_area;
    // The floor leaves a gap of 12 px between the pet's bottom edge and the end of the work area.
    const std::int32_t floor = area.y + area.height - on.pet.height - 12;
    for (const double velocity_x : {-1500.0, 1500.0}) {
      SCOPED_TRACE(std::string(on.name) + (velocity_x < 0 ? " leftwards" : " rightwards"));
      // Next to the wall it flies towards, so the neighbour monitor is a few frames away.
      const std::int32_t start_x =
          velocity_x < 0 ? area.x + 30 : area.x + area.width - on.pet.width - 30;
      place(on, {start_x, area.y + 100});
      // std::to_string gives "-1500.000000", which is still a valid JSON number. At 25 px per
      // frame the 30 px gap is used up in the second frame.
      finish(invoke("throw_pet",
                    R"({"velocityX":)" + std::to_string(velocity_x) + R"(,"velocityY":0})"));
      // Checks the whole flight, since a pet that crossed into the neighbour and came back would
      // still end at a valid place.
      for (const auto& frame : pet().moves) {
        EXPECT_GE(frame.x, area.x);
        EXPECT_LE(frame.x, area.x + area.width - on.pet.width);
      }
      EXPECT_EQ(pet().position.y, floor);
    }
  }
}

TEST_F(SideBySideMonitors, drops_fall_to_the_floor_of_the_pets_own_monitor_inside_its_walls) {
  for (const auto& on : kSideBySide) {
    SCOPED_TRACE(on.name);
    const Rect& area = on.monitor.work_area;
    // Hanging a little over the left neighbour, still mostly on this monitor.
    place(on, {area.x - on.pet.width / 4, area.y + 100});
    finish(invoke("drop_pet_to_desktop"));
    // A drop has 30 frames whatever the distance, so the count is the same on monitors of
    // different heights.
    ASSERT_EQ(pet().moves.size(), 30u);
    EXPECT_EQ(pet().moves.front().x, area.x);
    EXPECT_EQ(pet().position, (Point{area.x, area.y + area.height - on.pet.height - 12}));
  }
}

}  // namespace
}  // namespace purrlo::pet_window
