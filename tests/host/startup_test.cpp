#include "app/startup.h"

#include <gtest/gtest.h>

#include "cloud/auth_state/auth_state.h"
#include "desktop/dock_state.h"
#include "pet_window/pet_window.h"
#include "platform/fake/fake_toolkit.h"
#include "temp_dir.h"
#include "util/files.h"

namespace purrlo::app {
namespace {

using platform::FakeToolkit;
using platform::Point;

class StartupTest : public testing::Test {
 protected:
  FakeToolkit toolkit;
  test::TempDir home;
  ManagedStates states = ManagedStates::create_empty();
  std::vector<std::string> calls;
  std::vector<std::string> fatal_errors;

  void SetUp() override {
    toolkit.directories =
        platform::UserDirectories{home.path() / "data", home.path() / "config",
                                  home.path() / "cache", home.path() / "data/logs"};
    for (const auto& definition : window_table(build_settings()))
      ASSERT_TRUE(toolkit.create_window(definition).ok());
  }

  StartupEnvironment environment() {
    StartupModules modules;
    modules.start_animation_server = [this](const std::filesystem::path& root) {
      calls.push_back("animation server " + root.lexically_relative(home.path()).string());
    };
    modules.build_tray = [this](platform::Toolkit&, const ManagedStates&) {
      calls.push_back("tray");
      return util::Status{};
    };
    modules.clear_saved_dock_anchor = [this](const std::filesystem::path& config) {
      calls.push_back("clear dock " + config.lexically_relative(home.path()).string());
    };
    modules.start_typing_detector = [this](platform::Toolkit&) {
      calls.push_back("typing");
      return util::Status{};
    };
    return StartupEnvironment{
        .toolkit = toolkit,
        .states = states,
        .modules = modules,
        .start_single_instance_listener =
            [this] {
              calls.push_back("single instance");
              return util::Status{};
            },
        .fatal = [this](const std::string& message) { fatal_errors.push_back(message); },
    };
  }
};

TEST_F(StartupTest, window_table_creates_three_hidden_windows_with_their_settings) {
  const auto& pet = toolkit.window("main");
  EXPECT_FALSE(pet.visible);
  EXPECT_EQ(pet.definition.page, "index.html");
  EXPECT_EQ(pet.definition.title, "Purrlo");
  EXPECT_TRUE(pet.definition.transparent);
  EXPECT_FALSE(pet.definition.decorations);
  EXPECT_TRUE(pet.definition.always_on_top);
  EXPECT_TRUE(pet.definition.skip_taskbar);
  EXPECT_FALSE(pet.definition.resizable);
  // The pet draws its own menu; the web view's would show browser entries over the desktop.
  EXPECT_FALSE(pet.definition.native_context_menu);
  EXPECT_TRUE(toolkit.window("pet-chat").definition.native_context_menu);
  EXPECT_EQ(pet.size, (platform::Size{280, 280}));
  EXPECT_EQ(toolkit.window("pet-chat").definition.title, "Purrlo · 问问宠物");
  EXPECT_EQ(toolkit.window("pet-chat").definition.min_size, (platform::Size{360, 480}));
  EXPECT_EQ(toolkit.window("live").definition.title, "Purrlo · 看看宠物");
  EXPECT_EQ(toolkit.window("live").definition.size, (platform::Size{820, 640}));
  EXPECT_FALSE(toolkit.window("live").visible);
}

TEST_F(StartupTest, sequence_runs_in_order_and_shows_the_pet_at_its_home_corner) {
  auto env = environment();
  run_startup_sequence(env);
  EXPECT_TRUE(fatal_errors.empty());
  EXPECT_EQ(calls,
            (std::vector<std::string>{"animation server data/pet-animations", "single instance",
                                      "tray", "clear dock config", "typing"}));
  const auto& pet = toolkit.window("main");
  EXPECT_TRUE(pet.visible);
  EXPECT_TRUE(pet.always_on_top);
  EXPECT_TRUE(pet.all_workspaces);
  EXPECT_TRUE(pet.accept_mouse_moved);
  // The fake monitor's work area is (0, 25, 1920, 1055).
  EXPECT_EQ(pet.position, (Point{1920 - 280 - 24, 25 + 1055 - 280 - 24}));
  EXPECT_EQ(states.auth->storage_dir(), home.path() / "data");
  EXPECT_FALSE(toolkit.window("pet-chat").visible);
}

TEST_F(StartupTest, a_usable_saved_position_wins_over_the_home_corner) {
  ASSERT_TRUE(util::write_file(home.path() / "config/window-position.json", "[300,400]").ok());
  auto env = environment();
  run_startup_sequence(env);
  EXPECT_EQ(toolkit.window("main").position, (Point{300, 400}));
}

TEST_F(StartupTest, an_off_screen_saved_position_falls_back_to_the_home_corner) {
  ASSERT_TRUE(
      util::write_file(home.path() / "config/window-position.json", R"({"x":-5000,"y":-5000})")
          .ok());
  auto env = environment();
  run_startup_sequence(env);
  EXPECT_EQ(toolkit.window("main").position, (Point{1616, 776}));
}

TEST_F(StartupTest, moves_are_saved_and_close_requests_only_hide) {
  auto env = environment();
  run_startup_sequence(env);
  toolkit.user_moves("main", {123, 456});
  EXPECT_EQ(util::read_file(home.path() / "config/window-position.json").value(),
            R"({"x":123,"y":456})");
  for (const char* label : {"main", "pet-chat", "live"}) {
    ASSERT_TRUE(toolkit.show(label).ok());
    EXPECT_FALSE(toolkit.request_close(label)) << label;
    ASSERT_TRUE(toolkit.has_window(label)) << label;
    EXPECT_FALSE(toolkit.window(label).visible) << label;
  }
}

// The file speaks of a window of the start-up size with the pet where it stands: a window widened
// for a panel, or pushed back on screen at an edge, must not move the pet at the next start.
TEST_F(StartupTest, the_saved_place_is_the_pets_own_whatever_its_window_is_widened_to) {
  pet_window::PetPlace place;
  auto env = environment();
  env.place = &place;
  run_startup_sequence(env);
  const auto file = home.path() / "config/window-position.json";
  const auto saved = [&] {
    return pet_window::parse_saved_window_position(util::read_file(file).value());
  };
  const Point home_corner{1616, 776};
  struct Case {
    const char* what;
    Point rest;  // the start-up window's place before the panel opens
  };
  const std::vector<Case> cases{
      {"home corner", home_corner},
      {"left edge, the widened window pushed right", {0, 500}},
      {"top edge, the widened window pushed down", {900, 25}},
  };
  for (const auto& [what, rest] : cases) {
    SCOPED_TRACE(what);
    toolkit.user_moves("main", rest);
    EXPECT_EQ(saved(), rest);
    ASSERT_TRUE(pet_window::resize_pet_window(toolkit, place, 610, 370, "right").ok());
    EXPECT_EQ(saved(), rest);
    // Restarting now puts a start-up window there, and opening the panel again widens it the
    // same way.
    FakeToolkit again;
    ASSERT_TRUE(again.create_window(window_table(build_settings())[0]).ok());
    again.monitor_list = toolkit.monitor_list;
    ASSERT_TRUE(pet_window::restore_window_position(again, file));
    pet_window::PetPlace next;
    ASSERT_TRUE(pet_window::resize_pet_window(again, next, 610, 370, "right").ok());
    EXPECT_EQ(again.window("main").position, toolkit.window("main").position);
    ASSERT_TRUE(pet_window::resize_pet_window(toolkit, place, 280, 280, "right").ok());
    EXPECT_EQ(toolkit.window("main").position, rest);
    EXPECT_EQ(saved(), rest);
  }
}

TEST_F(StartupTest, a_stale_dock_is_dropped_at_start) {
  states.dock->anchor = desktop::DockAnchor{.window_id = 7, .application = "Editor", .edge = "top"};
  auto env = environment();
  run_startup_sequence(env);
  EXPECT_FALSE(states.dock->anchor.has_value());
}

TEST_F(StartupTest, without_directories_nothing_is_stored_and_the_pet_goes_home) {
  toolkit.directories.reset();
  auto env = environment();
  run_startup_sequence(env);
  EXPECT_TRUE(fatal_errors.empty());
  EXPECT_EQ(states.auth->storage_dir(), std::nullopt);
  EXPECT_EQ(calls.front(), "single instance");  // no animation server
  toolkit.user_moves("main", {5, 5});
  EXPECT_FALSE(std::filesystem::exists(home.path() / "config"));
  EXPECT_TRUE(toolkit.window("main").visible);
}

TEST_F(StartupTest, failures_that_leave_no_usable_pet_are_fatal) {
  auto env = environment();
  env.modules.build_tray = [](platform::Toolkit&, const ManagedStates&) {
    return util::Status(util::fail("no tray"));
  };
  run_startup_sequence(env);
  ASSERT_EQ(fatal_errors.size(), 1u);
  EXPECT_NE(fatal_errors[0].find("no tray"), std::string::npos);

  fatal_errors.clear();
  ASSERT_TRUE(toolkit.destroy_window("main").ok());
  auto second = environment();
  run_startup_sequence(second);
  ASSERT_FALSE(fatal_errors.empty());
  EXPECT_EQ(fatal_errors[0], "main window must be configured");
}

// A large first monitor with the primary to its right, as a laptop beside a big screen is often
// arranged: the pet's window waits at the origin (on the first monitor) until it is placed.
TEST_F(StartupTest, the_pet_starts_on_the_primary_monitor_unless_its_saved_place_is_still_there) {
  struct Case {
    const char* saved;  // window-position.json, none when null
    Point expected;
  };
  const Point home_on_primary{2560 + 1920 - 280 - 24, 1040 - 280 - 24};
  const std::vector<Case> cases{
      {nullptr, home_on_primary},
      {R"({"x":1000,"y":600})", {1000, 600}},       // on the first monitor
      {R"({"x":3000,"y":500})", {3000, 500}},       // on the primary
      {R"({"x":5000,"y":500})", home_on_primary},   // on a third monitor, now gone
      {R"({"x":-250,"y":600})", home_on_primary},   // hangs off the left of everything
      {R"({"x":1000,"y":1440})", home_on_primary},  // below the first monitor
  };
  for (const auto& [saved, expected] : cases) {
    SCOPED_TRACE(saved ? saved : "no saved position");
    FakeToolkit desktop;
    desktop.directories = toolkit.directories;
    desktop.monitor_list = {
        {"first", {0, 0, 2560, 1440}, {0, 0, 2560, 1400}, 1.0, false},
        {"primary", {2560, 0, 1920, 1080}, {2560, 0, 1920, 1040}, 1.0, true},
    };
    for (const auto& definition : window_table(build_settings()))
      ASSERT_TRUE(desktop.create_window(definition).ok());
    const auto position_file = home.path() / "config/window-position.json";
    std::filesystem::remove(position_file);
    if (saved) {
      ASSERT_TRUE(util::write_file(position_file, saved).ok());
    }
    auto env = environment();
    StartupEnvironment on_desktop{
        .toolkit = desktop,
        .states = states,
        .modules = env.modules,
        .start_single_instance_listener = env.start_single_instance_listener,
        .fatal = env.fatal,
    };
    run_startup_sequence(on_desktop);
    EXPECT_TRUE(fatal_errors.empty());
    EXPECT_EQ(desktop.window("main").position, expected);
  }
}

}  // namespace
}  // namespace purrlo::app
