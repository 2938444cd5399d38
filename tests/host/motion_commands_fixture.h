#pragma once

// The pet window's motion and fullscreen commands, run through the dispatcher on the fake
// toolkit and a fake window list.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/command_rows.h"
#include "bridge/dispatcher.h"
#include "bridge/worker_pool.h"
#include "desktop/window_list.h"
#include "pet_window/motion_queue.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_toolkit.h"

namespace purrlo::pet_window {

using namespace std::chrono_literals;
using platform::FakeToolkit;
using platform::Point;
using platform::Rect;
using platform::Size;

// The fake's monitor: 1920 x 1080 with a 25 px menu bar; for a 280 x 280 window the floor is
// 25 + 1055 - 280 - 12 = 788.
inline constexpr Rect kWorkArea{0, 25, 1920, 1055};
inline constexpr Size kPet{280, 280};
inline constexpr std::int32_t kFloor = 788;

class PhysicsCommands : public testing::Test {
 protected:
  FakeToolkit toolkit;
  MotionQueue motions{toolkit};
  bridge::WorkerPool workers;
  bridge::Dispatcher dispatcher{
      workers, app::command_rows(toolkit, app::ManagedStates::create_empty(), motions)};
  std::shared_ptr<platform::FakeDesktopWindows> windows =
      std::make_shared<platform::FakeDesktopWindows>();

  void SetUp() override {
    toolkit.set_invoke_handler([this](platform::Invocation invocation, platform::Reply reply) {
      dispatcher.dispatch(std::move(invocation), std::move(reply));
    });
    platform::WindowDefinition definition;
    definition.label = "main";
    definition.size = kPet;
    ASSERT_TRUE(toolkit.create_window(definition).ok());
    desktop::install_window_source(windows);
  }
  void TearDown() override { desktop::install_window_source(nullptr); }

  platform::FakeWindow& pet() { return toolkit.window("main"); }
  auto invoke(std::string command, std::string args = "{}") {
    return toolkit.invoke("main", std::move(command), std::move(args));
  }
};

// Three monitors side by side at 1x, 1.5x and 2x, the middle one primary; the pet is 280 logical
// px wide, so 280, 420 and 560 physical px. Points of the window list are physical px / scale.
struct SideBySideCase {
  const char* name;
  platform::Monitor monitor;
  Size pet;
  platform::PointRect monitor_in_points;
};

inline const std::vector<SideBySideCase> kSideBySide{
    {"one_x",
     {"A", {0, 0, 1920, 1080}, {0, 25, 1920, 1055}, 1.0, false},
     {280, 280},
     {0, 0, 1920, 1080}},
    {"one_and_a_half_x",
     {"B", {1920, 0, 2880, 1620}, {1920, 0, 2880, 1580}, 1.5, true},
     {420, 420},
     {1280, 0, 1920, 1080}},
    {"two_x",
     {"C", {4800, 0, 3840, 2160}, {4800, 50, 3840, 2110}, 2.0, false},
     {560, 560},
     {2400, 0, 1920, 1080}},
};

class SideBySideMonitors : public PhysicsCommands {
 protected:
  void SetUp() override {
    PhysicsCommands::SetUp();
    toolkit.monitor_list.clear();
    for (const auto& each : kSideBySide)
      toolkit.monitor_list.push_back(each.monitor);
  }
  void place(const SideBySideCase& on, Point position) {
    pet().size = on.pet;
    ASSERT_TRUE(toolkit.set_outer_position("main", position).ok());
    pet().moves.clear();
  }
  std::shared_ptr<FakeToolkit::Answer> finish(std::shared_ptr<FakeToolkit::Answer> answer) {
    toolkit.advance(3s);
    EXPECT_TRUE(answer->answered);
    EXPECT_TRUE(answer->ok) << answer->value;
    return answer;
  }
};

}  // namespace purrlo::pet_window
