/*
 * Exercises resizing, arc motions, the on-screen limit and the saved position, partly through
 * plain functions and partly through commands sent as JSON. A command goes from the fake toolkit's
 * invoke through the dispatcher to the command rows, which change the fake window; the test then
 * reads the window's state, its recorded moves and the answer. Motions share one queue, so after a
 * first step at once they progress when a test advances the clock, whereas a resize with nothing
 * running is answered inside invoke. Resize commands give sizes before scaling, and the window's
 * own position and size are in scaled pixels.
 */
#include "pet_window/pet_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "app/command_rows.h"
#include "bridge/dispatcher.h"
#include "bridge/worker_pool.h"
#include "platform/fake/fake_toolkit.h"
#include "temp_dir.h"
#include "util/files.h"

namespace purrlo::pet_window {
namespace {

using platform::FakeToolkit;
using platform::Monitor;
using platform::Point;
using platform::Rect;
using platform::Size;

// The order of the members matters: motions is built from toolkit, and dispatcher from workers,
// toolkit and motions, so each must be declared after what it uses. Destruction then runs in
// reverse, with toolkit last.
class PetWindowTest : public testing::Test {
 protected:
  FakeToolkit toolkit;
  MotionQueue motions{toolkit};
  bridge::WorkerPool workers;
  bridge::Dispatcher dispatcher{
      workers, app::command_rows(toolkit, app::ManagedStates::create_empty(), motions)};

  void SetUp() override {
    // Runs on each toolkit.invoke, so the tests cover argument parsing and error texts as well as
    // the window code behind them.
    toolkit.set_invoke_handler([this](platform::Invocation invocation, platform::Reply reply) {
      dispatcher.dispatch(std::move(invocation), std::move(reply));
    });
    platform::WindowDefinition pet;
    // The commands find the pet window by this label; once "main" is destroyed they answer that it
    // is missing.
    pet.label = "main";
    pet.size = {280, 280};
    ASSERT_TRUE(toolkit.create_window(pet).ok());
  }

  // Replaces the monitor list with one monitor that has a 50 px strip taken off the top of its
  // work area.
  void use_monitor(double scale) {
    toolkit.monitor_list = {Monitor{"m", {0, 0, 3840, 2160}, {0, 50, 3840, 2110}, scale}};
  }
};

TEST_F(PetWindowTest, resize_clamps_scales_and_keeps_the_bottom_right_corner) {
  use_monitor(2.0);
  auto& pet = toolkit.window("main");
  pet.position = {1000, 800};
  pet.size = {560, 560};
  // The width is raised to 220 and the height lowered to 480 before scaling by 2, which gives 440
  // × 960. With no anchor given, the right edge 1000 + 560 and the bottom edge 800 + 560 stay, so
  // the origin becomes (1120, 400).
  auto answer = toolkit.invoke("main", "resize_pet_window", R"({"width":100,"height":900})");
  ASSERT_TRUE(answer->ok) << answer->value;
  EXPECT_EQ(pet.size, (Size{440, 960}));
  EXPECT_EQ(pet.position.x + pet.size.width, 1560);
  EXPECT_EQ(pet.position.y + pet.size.height, 1360);
}

TEST_F(PetWindowTest, resize_with_left_anchor_keeps_left_and_bottom_edges) {
  use_monitor(1.0);
  auto& pet = toolkit.window("main");
  pet.position = {500, 400};
  pet.size = {280, 280};
  auto answer =
      toolkit.invoke("main", "resize_pet_window", R"({"width":610,"height":370,"anchor":"left"})");
  ASSERT_TRUE(answer->ok) << answer->value;
  // The bottom edge stays at 400 + 280 = 680, so the new top is 680 - 370 = 310. The left anchor
  // affects x alone.
  EXPECT_EQ(pet.position, (Point{500, 310}));
  EXPECT_EQ(pet.size, (Size{610, 370}));
}

TEST_F(PetWindowTest, resize_to_the_current_size_leaves_the_window_alone) {
  use_monitor(1.0);
  auto& pet = toolkit.window("main");
  pet.size = {320, 320};
  // Nothing is sent to the window at all, not even a move to the place where it already is.
  ASSERT_TRUE(toolkit.invoke("main", "resize_pet_window", R"({"width":320,"height":320})")->ok);
  EXPECT_TRUE(pet.resizes.empty());
  EXPECT_TRUE(pet.moves.empty());
}

// Calls the calculation directly. Both lengths pass the size limits unchanged, so the result shows
// the scaling and rounding alone; cutting off the fraction would give 277 and 287.
TEST_F(PetWindowTest, resize_rounds_fractional_scales_half_away_from_zero) {
  // 1.25 × 222 = 277.5 → 278; 1.25 × 230 = 287.5 → 288.
  const auto frame = resized_frame({0, 0}, {100, 100}, 1.25, 222, 230, std::nullopt);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 278);
  EXPECT_EQ(frame->height, 288);
}

TEST_F(PetWindowTest, a_failed_size_change_does_not_move_the_window) {
  use_monitor(1.0);
  toolkit.size_error = "size refused";
  auto answer = toolkit.invoke("main", "resize_pet_window", R"({"width":400,"height":400})");
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, "size refused");
  // The size has to be changed before the position. With the order reversed, a refused size would
  // leave the old 280 px window shifted by 120 px towards the upper left.
  EXPECT_TRUE(toolkit.window("main").moves.empty());
}

TEST_F(PetWindowTest, commands_without_the_pet_window_say_so) {
  ASSERT_TRUE(toolkit.destroy_window("main").ok());
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"resize_pet_window", R"({"width":300,"height":300})"},
           {"animate_pet_window", R"({"targetX":1,"targetY":2,"arcHeight":0})"},
           {"set_always_on_top", R"({"enabled":true})"}}) {
    auto answer = toolkit.invoke("main", command, args);
    // Gives a command that answers from the motion queue a few periods to do so, so one loop
    // serves queued and immediate commands.
    toolkit.advance(std::chrono::milliseconds(50));
    ASSERT_TRUE(answer->answered) << command;
    EXPECT_FALSE(answer->ok) << command;
    EXPECT_EQ(answer->value, "找不到桌宠窗口") << command;
  }
}

// An empty duration stands for a command that leaves it out, which is different from a duration of
// 0.
struct StepCase {
  std::optional<std::uint64_t> duration;
  int steps;
};

TEST(ArcSteps, step_count_follows_the_duration) {
  // The count is the duration divided by 16 ms, rounded down and held between 12 and 120: 207 / 16
  // = 12.9 gives 12, 208 / 16 gives 13 and 1500 / 16 = 93.75 gives 93. Without a duration the
  // count is 22, the same as for 360 ms.
  for (const auto& [duration, steps] : std::vector<StepCase>{{std::nullopt, 22},
                                                             {0, 12},
                                                             {207, 12},
                                                             {208, 13},
                                                             {360, 22},
                                                             {1200, 75},
                                                             {1500, 93},
                                                             {1920, 120},
                                                             {10000, 120}}) {
    EXPECT_EQ(arc_step_count(duration), steps) << duration.value_or(0);
    // The path must have as many points as the count says, because the number of frames determines
    // how long the motion takes.
    EXPECT_EQ(static_cast<int>(arc_steps({0, 0}, {100, 100}, 0, duration).size()), steps);
  }
}

TEST(ArcSteps, the_arc_lifts_the_middle_and_lands_exactly) {
  const Point from{100, 700};
  const Point to{900, 500};
  const auto straight = arc_steps(from, to, 0, 1200);
  // The same move with and without the lift; subtracting one path from the other leaves the arc
  // alone.
  const auto arced = arc_steps(from, to, 54, 1200);
  ASSERT_EQ(straight.size(), 75u);
  EXPECT_EQ(arced.back(), to);
  EXPECT_EQ(straight.back(), to);
  // Step i has u = i / 75; the lift sin(pi u) × 54 peaks at u = 0.5 (between steps 37 and 38).
  for (std::size_t i = 0; i < arced.size(); ++i) {
    // The start point is not part of the path, so index 0 is step 1 and the last index has u = 1,
    // where the lift is back to 0.
    const double u = static_cast<double>(i + 1) / 75;
    EXPECT_EQ(arced[i].x, straight[i].x);
    // The difference of two rounded values can be off by half a pixel on either side, hence the
    // tolerance of 1. The lift follows the plain u, not the eased progress that places the window
    // along the line.
    EXPECT_NEAR(straight[i].y - arced[i].y, std::sin(M_PI * u) * 54, 1.0) << i;
  }
  // An even step count puts a step exactly halfway: 54 px above the straight path.
  const auto even = arc_steps(from, to, 54, std::nullopt);
  const auto even_straight = arc_steps(from, to, 0, std::nullopt);
  // Index 10 is step 11 of 22, so u = 0.5. The eased progress is already 0.875 there, which puts
  // the straight path at y = 525 and the arc at 471.
  EXPECT_EQ(even_straight[10].y - even[10].y, 54);
}

TEST(ArcSteps, progress_is_eased_out) {
  const auto steps = arc_steps({0, 0}, {1000, 0}, 0, std::nullopt);
  // Ease-out cubic: the first step covers much more than 1/22 of the way, the last much less.
  EXPECT_EQ(steps[0].x, static_cast<int>(std::lround(1000 * (1 - std::pow(1 - 1.0 / 22, 3)))));
  // The first step covers 130 px, against 2 × 45 = 90 px for twice an even share; the division is
  // done in integers. The last step has just 0.09 px left to cover.
  EXPECT_GT(steps[0].x, 1000 / 22 * 2);
  EXPECT_LT(steps[21].x - steps[20].x, 5);
}

TEST_F(PetWindowTest, animate_moves_one_step_per_frame_and_answers_on_arrival) {
  auto& pet = toolkit.window("main");
  pet.position = {100, 100};
  auto answer = toolkit.invoke("main", "animate_pet_window",
                               R"({"targetX":500,"targetY":300,"arcHeight":40,"durationMs":360})");
  EXPECT_FALSE(answer->answered);
  EXPECT_EQ(pet.moves.size(), 1u);  // the first step comes at once
  // Ten periods add ten steps to the one made inside invoke.
  toolkit.advance(std::chrono::milliseconds(16 * 10));
  EXPECT_EQ(pet.moves.size(), 11u);
  EXPECT_FALSE(answer->answered);
  // Step 22 falls at 21 × 16 ms. The answer comes one period later, exactly at the end of this
  // advance, and adds no move.
  toolkit.advance(std::chrono::milliseconds(16 * 12));
  ASSERT_TRUE(answer->answered);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(pet.moves.size(), 22u);
  EXPECT_EQ(pet.position, (Point{500, 300}));
  EXPECT_EQ(pet.moves, arc_steps({100, 100}, {500, 300}, 40, 360));
}

TEST_F(PetWindowTest, a_second_motion_waits_for_the_first_and_starts_where_it_ended) {
  auto& pet = toolkit.window("main");
  pet.position = {0, 0};
  auto first =
      toolkit.invoke("main", "animate_pet_window", R"({"targetX":200,"targetY":0,"arcHeight":0})");
  auto second = toolkit.invoke("main", "animate_pet_window",
                               R"({"targetX":200,"targetY":400,"arcHeight":0,"durationMs":null})");
  // At this tick the first motion is answered and the second takes its first step. Had the second
  // read its start when it was invoked, its x would have begun near 0 instead of 200.
  toolkit.advance(std::chrono::milliseconds(16 * 22));
  EXPECT_TRUE(first->answered);
  EXPECT_FALSE(second->answered);
  // The second motion needs 22 more periods to be answered, so this leaves one to spare. A
  // durationMs of null counts as left out, which gives 22 steps and 44 moves in total.
  toolkit.advance(std::chrono::milliseconds(16 * 23));
  ASSERT_TRUE(second->answered);
  ASSERT_EQ(pet.moves.size(), 44u);
  EXPECT_EQ(pet.moves[21], (Point{200, 0}));
  // The second move is vertical only: it started from the first one's end.
  for (std::size_t i = 22; i < 44; ++i)
    EXPECT_EQ(pet.moves[i].x, 200);
  EXPECT_EQ(pet.moves.back(), (Point{200, 400}));
}

TEST_F(PetWindowTest, a_failing_step_ends_the_motion_with_the_error_where_it_stopped) {
  auto& pet = toolkit.window("main");
  pet.position = {0, 0};
  auto answer =
      toolkit.invoke("main", "animate_pet_window", R"({"targetX":300,"targetY":0,"arcHeight":0})");
  // Four steps are made by now, the first at once and three on the clock, so the error strikes in
  // mid-motion.
  toolkit.advance(std::chrono::milliseconds(16 * 3));
  const Point reached = pet.position;
  toolkit.move_error = "window server gone";
  toolkit.advance(std::chrono::milliseconds(16 * 2));
  ASSERT_TRUE(answer->answered);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, "window server gone");
  EXPECT_EQ(pet.position, reached);
  // A failed motion must not leave its timer behind, or it would go on trying to move the window
  // after the answer.
  EXPECT_EQ(toolkit.pending_timers(), 0u);
}

TEST_F(PetWindowTest, always_on_top_follows_the_command) {
  // Setting both values shows that the argument is applied as given and the flag is not merely
  // flipped.
  ASSERT_TRUE(toolkit.invoke("main", "set_always_on_top", R"({"enabled":false})")->ok);
  EXPECT_FALSE(toolkit.window("main").always_on_top);
  ASSERT_TRUE(toolkit.invoke("main", "set_always_on_top", R"({"enabled":true})")->ok);
  EXPECT_TRUE(toolkit.window("main").always_on_top);
}

TEST_F(PetWindowTest, toggle_shows_and_focuses_then_hides) {
  auto& pet = toolkit.window("main");
  pet.visible = false;
  // A hidden window is shown and also focused; the second call finds it visible and hides it.
  toggle_window(toolkit);
  EXPECT_TRUE(pet.visible);
  EXPECT_TRUE(pet.focused);
  toggle_window(toolkit);
  EXPECT_FALSE(pet.visible);
}

// natural is the frame that the resize asks for, pet the part of it where the pet itself stands.
// Both are needed, since the push may depend on where the pet was before the window grew.
struct KeepOnScreenCase {
  const char* what;
  Rect natural;
  Rect pet;
  Point expected;
};

TEST(KeepOnScreen, pushes_what_grew_past_the_pets_monitor_back_inside_it) {
  // Two monitors side by side, the second with a panel along its top.
  const std::vector<Monitor> monitors{
      Monitor{"left", {0, 0, 2048, 1152}, {0, 0, 2048, 1152}},
      Monitor{"right", {2048, 0, 1920, 1080}, {2048, 30, 1920, 1050}}};
  // Except in the last row, a 280 px pet has grown to 610 × 370 with its lower right corner kept,
  // so natural starts 330 px further left and 90 px higher. A frame is pushed to the work area's
  // edge, but no further than the pet's own edge: with the pet at -100, x stops at -100 and not at
  // 0. In the last row the window grew to the right, to 4210, and the edge at 3968 pushes it back
  // to 3968 - 610 = 3358.
  const std::vector<KeepOnScreenCase> cases{
      {"inside: untouched", {1000, 500, 610, 370}, {1330, 590, 280, 280}, {1000, 500}},
      {"left edge", {-330, 500, 610, 370}, {0, 590, 280, 280}, {0, 500}},
      {"top edge", {800, -90, 610, 370}, {1130, 0, 280, 280}, {800, 0}},
      {"top-left corner", {-330, -90, 610, 370}, {0, 0, 280, 280}, {0, 0}},
      {"right edge and bottom edge: nothing grew there",
       {1438, 782, 610, 370},
       {1768, 872, 280, 280},
       {1438, 782}},
      {"left edge of the second monitor, not onto the first",
       {1718, 400, 610, 370},
       {2048, 490, 280, 280},
       {2048, 400}},
      {"below the second monitor's panel", {2500, -60, 610, 370}, {2830, 30, 280, 280}, {2500, 30}},
      {"a pet partly off screen is not pulled further in",
       {-430, 500, 610, 370},
       {-100, 590, 280, 280},
       {-100, 500}},
      {"a pet on no monitor", {-5330, 500, 610, 370}, {-5000, 590, 280, 280}, {-5330, 500}},
      {"growing to the right of a left-anchored pet",
       {3600, 400, 610, 370},
       {3600, 490, 280, 280},
       {3358, 400}},
  };
  for (const auto& [what, natural, pet, expected] : cases) {
    const Rect shown = keep_on_screen(natural, pet, monitors);
    EXPECT_EQ((Point{shown.x, shown.y}), expected) << what;
    // The limit moves the window but must not shrink it.
    EXPECT_EQ((Size{shown.width, shown.height}), (Size{natural.width, natural.height})) << what;
  }
  // Without any monitors there is no edge to push from, so the frame comes back unmoved.
  EXPECT_EQ(keep_on_screen({-330, 0, 610, 370}, {0, 90, 280, 280}, {}).x, -330);
}

TEST_F(PetWindowTest, a_pushed_window_comes_back_to_the_pet_when_it_shrinks) {
  toolkit.monitor_list = {Monitor{"m", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0}};
  auto& pet = toolkit.window("main");
  pet.position = {0, 40};
  pet.size = {280, 280};
  // Keeping the lower right corner would put the window at (-330, -50), so it is pushed by 330 px
  // right and 50 px down. Later resizes must take this push off again to find where the pet
  // belongs.
  ASSERT_TRUE(toolkit.invoke("main", "resize_pet_window", R"({"width":610,"height":370})")->ok);
  EXPECT_EQ(pet.position, (Point{0, 0}));
  EXPECT_EQ(pet.size, (Size{610, 370}));
  // A notice's height while the panel is open keeps the push.
  ASSERT_TRUE(toolkit.invoke("main", "resize_pet_window", R"({"width":280,"height":366})")->ok);
  EXPECT_EQ(pet.position, (Point{0, 0}));
  // The pet's true bottom edge is 40 + 280 = 320, which gives y = 40. Measured from the pushed 366
  // px window, the result would be y = 86, and the pet would creep down with each notice.
  ASSERT_TRUE(toolkit.invoke("main", "resize_pet_window", R"({"width":280,"height":280})")->ok);
  EXPECT_EQ(pet.position, (Point{0, 40}));
  EXPECT_EQ(pet.size, (Size{280, 280}));
}

TEST_F(PetWindowTest, a_widened_window_moved_elsewhere_forgets_its_push) {
  toolkit.monitor_list = {Monitor{"m", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0}};
  auto& pet = toolkit.window("main");
  pet.position = {0, 500};
  pet.size = {280, 280};
  ASSERT_TRUE(toolkit.invoke("main", "resize_pet_window", R"({"width":610,"height":370})")->ok);
  EXPECT_EQ(pet.position, (Point{0, 410}));
  // The user drags the widened window away: the pet stays where it was dropped.
  toolkit.user_moves("main", {700, 300});
  // Measured from the dropped window, the right edge is 1310 and the bottom edge 670, which gives
  // (1030, 390). Taking off the old push of 330 px as well would put x at 700.
  ASSERT_TRUE(toolkit.invoke("main", "resize_pet_window", R"({"width":280,"height":280})")->ok);
  EXPECT_EQ(pet.position, (Point{1030, 390}));
}

TEST_F(PetWindowTest, home_corner_is_24_px_inside_the_work_area) {
  toolkit.monitor_list = {Monitor{"m", {0, 0, 1920, 1080}, {0, 25, 1920, 1000}, 1.0}};
  auto& pet = toolkit.window("main");
  pet.position = {10, 10};
  pet.size = {280, 280};
  // Both distances count from the work area, not from the whole monitor, so y is 25 + 1000 - 280 -
  // 24 = 721.
  ASSERT_TRUE(position_bottom_right(toolkit).ok());
  EXPECT_EQ(pet.position, (Point{1920 - 280 - 24, 25 + 1000 - 280 - 24}));
}

TEST_F(PetWindowTest, home_corner_without_a_monitor_does_nothing) {
  toolkit.monitor_list.clear();
  // A missing monitor counts as success here, so a caller gets no error to handle.
  ASSERT_TRUE(position_bottom_right(toolkit).ok());
  EXPECT_TRUE(toolkit.window("main").moves.empty());
}

struct ParseCase {
  const char* text;
  std::optional<Point> expected;
};

TEST(SavedWindowPosition, parses_objects_and_pairs_and_refuses_the_rest) {
  // Objects may hold extra keys in any order, but an array must have exactly two entries. Values
  // must be whole JSON numbers that fit into 32 bits: both limits are accepted, one step beyond is
  // refused, and 1.5 is refused rather than rounded.
  const std::vector<ParseCase> cases{
      {R"({"x":1480,"y":760})", Point{1480, 760}},
      {R"({"y":-5,"x":-7,"note":"ignored"})", Point{-7, -5}},
      {R"([12,34])", Point{12, 34}},
      {R"({"x":1})", std::nullopt},
      {R"({"x":1,"y":"2"})", std::nullopt},
      {R"({"x":1.5,"y":2})", std::nullopt},
      {R"({"x":2147483648,"y":0})", std::nullopt},
      {R"({"x":-2147483649,"y":0})", std::nullopt},
      {R"({"x":-2147483648,"y":2147483647})", Point{-2147483648, 2147483647}},
      {R"([1,2,3])", std::nullopt},
      {R"([1])", std::nullopt},
      {"", std::nullopt},
      {"{broken", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(parse_saved_window_position(text), expected) << text;
}

TEST(SavedWindowPosition, is_written_compactly_with_x_first) {
  test::TempDir dir;
  // The directory "nested" does not exist yet, so saving has to create it.
  const auto file = dir.path() / "nested" / "window-position.json";
  save_window_position(file, 1480, -760);
  EXPECT_EQ(util::read_file(file).value(), R"({"x":1480,"y":-760})");
  // The second text is shorter than the first, so leftovers of an incomplete overwrite would show
  // at its end.
  save_window_position(file, 1, 2);
  EXPECT_EQ(util::read_file(file).value(), R"({"x":1,"y":2})");
}

TEST(SavedWindowPosition, overlap_with_the_work_area_must_exceed_40_px) {
  const Rect area{0, 0, 1920, 1080};
  const Size size{280, 280};
  // Right edge of the window 40 px into the area: exactly 40, refused.
  EXPECT_FALSE(overlaps_work_area({-240, 500}, size, area));
  EXPECT_TRUE(overlaps_work_area({-239, 500}, size, area));
  // Left edge 40 px before the area's right edge: refused; 41: accepted.
  EXPECT_FALSE(overlaps_work_area({1880, 500}, size, area));
  EXPECT_TRUE(overlaps_work_area({1879, 500}, size, area));
  // The window overlaps fully in x and by exactly 40 px in y. One short axis is enough to refuse
  // it.
  EXPECT_FALSE(overlaps_work_area({500, -240}, size, area));
  EXPECT_FALSE(overlaps_work_area({500, 1040}, size, area));
  // The overlap is -4720 px on both axes. Their product would be positive, so a test by area alone
  // would accept this window.
  EXPECT_FALSE(overlaps_work_area({-5000, -5000}, size, area));
  // Near the 32-bit limits the edges saturate instead of wrapping around.
  EXPECT_FALSE(overlaps_work_area({2147483600, 0}, size, area));
}

TEST_F(PetWindowTest, restore_applies_a_position_on_the_second_monitor) {
  toolkit.monitor_list = {Monitor{"left", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0},
                          Monitor{"right", {1920, 0, 1920, 1080}, {1920, 0, 1920, 1040}, 1.0}};
  test::TempDir dir;
  const auto file = dir.path() / "window-position.json";
  ASSERT_TRUE(util::write_file(file, R"({"x":3000,"y":700})").ok());
  // The window covers x from 3000 to 3280 and does not touch the first monitor, so a sufficient
  // overlap with one of the monitors is enough.
  EXPECT_TRUE(restore_window_position(toolkit, file));
  EXPECT_EQ(toolkit.window("main").position, (Point{3000, 700}));
}

TEST_F(PetWindowTest, restore_refuses_missing_broken_and_off_screen_files) {
  test::TempDir dir;
  const auto file = dir.path() / "window-position.json";
  // Nothing has been written yet: a missing file is an ordinary refusal. The same file is then
  // overwritten for the other cases.
  EXPECT_FALSE(restore_window_position(toolkit, file));
  ASSERT_TRUE(util::write_file(file, "not json").ok());
  EXPECT_FALSE(restore_window_position(toolkit, file));
  ASSERT_TRUE(util::write_file(file, R"({"x":-5000,"y":-5000})").ok());
  EXPECT_FALSE(restore_window_position(toolkit, file));
  // When the monitors cannot be read, the position cannot be checked, so it is refused rather than
  // applied unchecked.
  toolkit.monitor_error = "no monitors";
  ASSERT_TRUE(util::write_file(file, R"({"x":50,"y":50})").ok());
  EXPECT_FALSE(restore_window_position(toolkit, file));
  EXPECT_TRUE(toolkit.window("main").moves.empty());
}

}  // namespace
}  // namespace purrlo::pet_window
