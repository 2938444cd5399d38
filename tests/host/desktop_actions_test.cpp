/*
 * Covers the simulated pet events, the desktop actions and the tray menu. The first tests compare
 * the JSON text of an event directly. The others go through the fixture, either by invoking a
 * command from the "main" window or by calling the tray's handlers, and then look at the fake
 * toolkit's windows, event log and quit status. The autostart tests add a private home folder,
 * since that switch creates and removes a real file. Tests that read the tray itself must call
 * build_tray first.
 */
#include "desktop/desktop_actions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_rows.h"
#include "app/tray.h"
#include "bridge/dispatcher.h"
#include "bridge/worker_pool.h"
#include "cloud/auth_state/auth_state.h"
#include "login_tokens.h"
#include "pet_window/motion_queue.h"
#include "platform/fake/fake_toolkit.h"
#include "temp_dir.h"
#include "util/files.h"
#include "util/json_text.h"

namespace purrlo::desktop {
namespace {

using platform::FakeToolkit;
using platform::Monitor;

// The ordered JSON type keeps members as they were written. The plain one sorts them by name,
// which would hide a wrong order.
std::string event_text(const PetEvent& event) {
  const nlohmann::ordered_json json = event;
  return util::to_json_text(json);
}

// Compares the complete text, so an added, lost or moved member fails. It also fixes that an
// absent evidence address is written as null while absent evidence is an empty array.
TEST(SimulatedPetEvent, is_written_with_members_in_order_and_the_shortest_confidence) {
  EXPECT_EQ(event_text(simulated_pet_event("eat", 1700000000123)),
            R"({"id":"simulation-eat-1700000000123","relatedEventIds":[],"eventType":"eat",)"
            R"("petName":"团子","message":"团子刚刚去吃饭啦","occurredAt":1700000000123,)"
            R"("confidence":0.96,"source":"simulation","evidenceUrl":null,"evidence":[],)"
            R"("reviewStatus":"simulation"})");
}

TEST(SimulatedPetEvent, evidence_items_keep_phase_before_url) {
  // A simulated event starts without evidence, so the address and one item are filled in by hand
  // to see how they are written.
  auto event = simulated_pet_event("eat", 5);
  event.evidence_url = "https://media.example/a.mp4";
  event.evidence.push_back({"before", "https://media.example/a.jpg"});
  const auto text = event_text(event);
  EXPECT_NE(
      text.find(
          R"("evidenceUrl":"https://media.example/a.mp4","evidence":[{"phase":"before","url":"https://media.example/a.jpg"}])"),
      std::string::npos)
      << text;
}

// The last two rows have no text of their own: an unknown type and "Eat" both get the general
// message and 0.9, so types are matched with regard to case.
TEST(SimulatedPetEvent, message_and_confidence_follow_the_type) {
  struct Case {
    const char* type;
    const char* message;
    const char* confidence;
  };
  const Case cases[] = {
      {"eat", "团子刚刚去吃饭啦", "0.96"},        {"drink", "团子刚刚喝过水啦", "0.93"},
      {"litter", "团子刚刚进入了猫砂盆", "0.92"}, {"sleep", "团子找了个舒服的地方睡觉了", "0.91"},
      {"groom", "团子正在认真梳理毛发", "0.89"},  {"move", "团子正在房间里活动", "0.88"},
      {"play", "团子现在玩得很开心", "0.94"},     {"alert", "团子可能需要你的关注", "0.87"},
      {"bark", "团子有一条新动态", "0.9"},        {"Eat", "团子有一条新动态", "0.9"},
  };
  // Each search includes the character after the value. Without the comma, a wanted 0.9 would also
  // be found in 0.96, and without the closing quote a longer message would pass.
  for (const auto& c : cases) {
    const auto text = event_text(simulated_pet_event(c.type, 0));
    EXPECT_NE(text.find(std::string(R"("message":")") + c.message + "\""), std::string::npos)
        << c.type << ": " << text;
    EXPECT_NE(text.find(std::string(R"("confidence":)") + c.confidence + ","), std::string::npos)
        << c.type << ": " << text;
    EXPECT_NE(text.find(std::string(R"("id":"simulation-)") + c.type + "-0\""), std::string::npos)
        << text;
  }
}

// Runs the actions through the dispatcher and not by direct calls, so the command's name, its
// arguments and its reply are tested along with the effect.
class DesktopActionsTest : public testing::Test {
 protected:
  FakeToolkit toolkit;
  test::TempDir home;
  app::ManagedStates states = app::ManagedStates::create_empty();
  pet_window::MotionQueue motions{toolkit};
  bridge::WorkerPool workers;
  // Declared last because it is built from the members above, and so it is also the first of them
  // to be destroyed.
  bridge::Dispatcher dispatcher{workers, app::command_rows(toolkit, states, motions)};

  void SetUp() override {
    // Hands each invocation and its reply on to the dispatcher. Without this handler
    // toolkit.invoke would not reach the command rows.
    toolkit.set_invoke_handler([this](platform::Invocation invocation, platform::Reply reply) {
      dispatcher.dispatch(std::move(invocation), std::move(reply));
    });
    toolkit.monitor_list = {Monitor{"m", {0, 0, 1920, 1080}, {0, 25, 1920, 1000}, 1.0}};
    platform::WindowDefinition pet;
    pet.label = "main";
    pet.size = {280, 280};
    ASSERT_TRUE(toolkit.create_window(pet).ok());
    // A place away from the home corner, so that a reset has to move the window for its check to
    // pass.
    toolkit.window("main").position = {100, 100};
    states.auth->set_storage_dir(home.path());
  }

  // Needed just for what depends on a login. Tests that skip it run signed out, which the tray's
  // simulation treats differently.
  void sign_in() {
    auto device = states.auth->device_id();
    ASSERT_TRUE(device.ok());
    ASSERT_TRUE(states.auth->save(testing_support::token_for(*device)).ok());
  }

  // Expects success with the reply "null". Names the app does not know also pass here, so a caller
  // has to look at the events to see whether anything happened.
  void desktop_action(const std::string& action) {
    auto answer = toolkit.invoke("main", "desktop_action",
                                 util::to_json_text(nlohmann::json{{"action", action}}));
    ASSERT_TRUE(answer->answered) << action;
    ASSERT_TRUE(answer->ok) << action << ": " << answer->value;
    EXPECT_EQ(answer->value, "null");
  }

  // Lists everything sent since the log was last cleared, oldest first, so a comparison catches
  // extra events as well as absent ones.
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& event : toolkit.events)
      names.push_back(event.name);
    return names;
  }

  // The time in the id differs from run to run, so each id is rebuilt from the payload's own
  // members instead of being compared with a fixed text.
  std::vector<std::string> pet_event_types() const {
    std::vector<std::string> types;
    for (const auto& event : toolkit.events) {
      if (event.name != "pet-event")
        continue;
      const auto payload = nlohmann::json::parse(event.payload);
      EXPECT_EQ(payload["id"], "simulation-" + payload["eventType"].get<std::string>() + "-" +
                                   std::to_string(payload["occurredAt"].get<std::uint64_t>()));
      types.push_back(payload["eventType"]);
    }
    return types;
  }

  // Gives the handlers without building a tray, which is enough for tests that look at windows and
  // events alone.
  platform::TrayHandlers tray() { return app::tray_handlers(toolkit, states); }
};

// An unknown action is no error: "Walk", "" and "simulate_" are answered with success and send
// nothing.
TEST_F(DesktopActionsTest, each_action_sends_exactly_its_events) {
  struct Case {
    const char* action;
    std::vector<std::string> events;
    std::vector<std::string> payloads;  // of "pet-mode"
    std::vector<std::string> types;     // of "pet-event"
  };
  // The payloads are JSON texts, so the mode arrives with its quotes. "simulate_all" sends eight
  // events in this fixed order, including four types that have no single action, and it works here
  // without a login.
  const std::vector<Case> cases = {
      {"walk", {"pet-mode"}, {R"("walk")"}, {}},
      {"idle", {"pet-mode"}, {R"("idle")"}, {}},
      {"Walk", {}, {}, {}},
      {"", {}, {}, {}},
      {"simulate_eat", {"pet-event"}, {}, {"eat"}},
      {"simulate_drink", {"pet-event"}, {}, {"drink"}},
      {"simulate_sleep", {"pet-event"}, {}, {"sleep"}},
      {"simulate_play", {"pet-event"}, {}, {"play"}},
      // Only four single-type simulations exist.
      {"simulate_groom", {}, {}, {}},
      {"simulate_alert", {}, {}, {}},
      {"simulate_", {}, {}, {}},
      {"simulate_all",
       std::vector<std::string>(8, "pet-event"),
       {},
       {"eat", "drink", "litter", "sleep", "move", "groom", "play", "alert"}},
  };
  for (const auto& c : cases) {
    // The log outlives a row, so it is emptied before each action; otherwise later rows would
    // count earlier events.
    toolkit.events.clear();
    desktop_action(c.action);
    EXPECT_EQ(event_names(), c.events) << c.action;
    std::vector<std::string> payloads;
    for (const auto& event : toolkit.events) {
      if (event.name == "pet-mode")
        payloads.push_back(event.payload);
    }
    EXPECT_EQ(payloads, c.payloads) << c.action;
    EXPECT_EQ(pet_event_types(), c.types) << c.action;
  }
  // Checked once after all rows: none of these actions may end the app.
  EXPECT_FALSE(toolkit.quit_status.has_value());
}

// Hidden beforehand, because the window could otherwise be visible without the action having done
// anything.
TEST_F(DesktopActionsTest, a_simulated_event_shows_the_hidden_pet) {
  ASSERT_TRUE(toolkit.hide("main").ok());
  desktop_action("simulate_play");
  EXPECT_TRUE(toolkit.window("main").visible);
}

TEST_F(DesktopActionsTest, quit_ends_the_loop_with_status_zero) {
  desktop_action("quit");
  EXPECT_EQ(toolkit.quit_status, 0);
}

TEST_F(DesktopActionsTest, reset_position_moves_the_pet_to_its_home_corner) {
  desktop_action("reset_position");
  // Work area right edge 1920 and bottom 1025, less the window and the 24 px margin.
  EXPECT_EQ(toolkit.window("main").position, (platform::Point{1920 - 280 - 24, 1025 - 280 - 24}));
}

// With the pet window gone the actions have nothing to move or show, yet they must still answer
// with success; desktop_action() checks that.
TEST_F(DesktopActionsTest, actions_succeed_without_a_pet_window) {
  ASSERT_TRUE(toolkit.destroy_window("main").ok());
  for (const char* action : {"reset_position", "simulate_eat", "walk"})
    desktop_action(action);
}

// Unlike an unknown action, an absent one is refused, and the message has to name the member so
// that the caller can tell what was left out.
TEST_F(DesktopActionsTest, desktop_action_without_an_action_is_rejected) {
  auto answer = toolkit.invoke("main", "desktop_action", "{}");
  ASSERT_TRUE(answer->answered);
  EXPECT_FALSE(answer->ok);
  EXPECT_NE(answer->value.find("action"), std::string::npos) << answer->value;
}

TEST_F(DesktopActionsTest, the_tray_has_its_title_tooltip_and_menu_in_order) {
  ASSERT_TRUE(app::build_tray(toolkit, states, "png bytes").ok());
  ASSERT_TRUE(toolkit.tray.has_value());
  EXPECT_EQ(toolkit.tray->icon_png, "png bytes");
  EXPECT_EQ(toolkit.tray->title, "Purrlo");
  EXPECT_EQ(toolkit.tray->tooltip, "Purrlo");
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& item : toolkit.tray->items)
    items.emplace_back(item.id, item.text);
  // The entries with empty id and text are the separators. They are compared too, since they are
  // part of the menu's order.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"show_hide", "显示/隐藏桌宠"},
      {"", ""},
      {"simulate_all", "测试全部事件（临时）"},
      {"", ""},
      {"reset_position", "移到右下角"},
      {"autostart", "开机自动启动"},
      {"quit", "退出"}};
  EXPECT_EQ(items, expected);
  // Having a check mark is separate from being checked: only the autostart item holds a value at
  // all, be it true or false.
  for (const auto& item : toolkit.tray->items)
    EXPECT_EQ(item.checked.has_value(), item.id == "autostart") << item.id;
  // The handlers given to the toolkit are the app's.
  toolkit.tray_handlers.menu_item("quit");
  EXPECT_EQ(toolkit.quit_status, 0);
}

// The tray asks for a login where the page's command does not. While signed out, its simulation
// sends a single "open-login" and brings the pet forward with the focus.
TEST_F(DesktopActionsTest, tray_simulate_all_while_signed_out_asks_for_the_login) {
  ASSERT_TRUE(toolkit.hide("main").ok());
  tray().menu_item("simulate_all");
  EXPECT_EQ(event_names(), std::vector<std::string>{"open-login"});
  EXPECT_EQ(toolkit.events.at(0).payload, "null");
  EXPECT_TRUE(toolkit.window("main").visible);
  EXPECT_TRUE(toolkit.window("main").focused);
}

// The counterpart with a login: the same menu item now sends the eight events, and no "open-login"
// among them, which the comparison of names makes sure of.
TEST_F(DesktopActionsTest, tray_simulate_all_while_signed_in_sends_the_eight_events) {
  sign_in();
  ASSERT_TRUE(toolkit.hide("main").ok());
  tray().menu_item("simulate_all");
  EXPECT_EQ(pet_event_types(), (std::vector<std::string>{"eat", "drink", "litter", "sleep", "move",
                                                         "groom", "play", "alert"}));
  EXPECT_EQ(event_names(), std::vector<std::string>(8, "pet-event"));
  EXPECT_TRUE(toolkit.window("main").visible);
}

TEST_F(DesktopActionsTest, tray_show_hide_and_left_click_toggle_the_pet) {
  // Starts from a known visible state, because the handlers toggle and the first click would
  // otherwise have no fixed outcome.
  ASSERT_TRUE(toolkit.show("main").ok());
  auto handlers = tray();
  handlers.menu_item("show_hide");
  EXPECT_FALSE(toolkit.window("main").visible);
  handlers.menu_item("show_hide");
  EXPECT_TRUE(toolkit.window("main").visible);
  EXPECT_TRUE(toolkit.window("main").focused);
  // The left click takes the same path back and forth as the menu item, starting from the visible
  // pet left by the lines above.
  handlers.left_click_released();
  EXPECT_FALSE(toolkit.window("main").visible);
  handlers.left_click_released();
  EXPECT_TRUE(toolkit.window("main").visible);
}

TEST_F(DesktopActionsTest, tray_reset_and_quit_items) {
  auto handlers = tray();
  handlers.menu_item("reset_position");
  // 1616 is 1920 - 280 - 24 and 721 is 1025 - 280 - 24, the same corner that the page's action
  // reaches.
  EXPECT_EQ(toolkit.window("main").position, (platform::Point{1616, 721}));
  EXPECT_FALSE(toolkit.quit_status.has_value());
  handlers.menu_item("quit");
  EXPECT_EQ(toolkit.quit_status, 0);
}

// Points HOME and XDG_CONFIG_HOME at a folder of the test's own while it lives.
class LoginItemHome {
 public:
  // Both old values are noted before either is overwritten, so that the destructor has something
  // to put back.
  LoginItemHome() {
    remember("HOME");
    remember("XDG_CONFIG_HOME");
    ::setenv("HOME", folder.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
  }
  // A variable that was not set before is removed again instead of being left empty, since the two
  // can mean different things to a reader.
  ~LoginItemHome() {
    for (const auto& [name, value] : previous) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  // The place where the entry is expected: the folder "autostart" under XDG_CONFIG_HOME, with the
  // application id as the file name.
  std::filesystem::path entry() const {
    return folder.path() / "config" / "autostart" /
           (app::login_item_settings().application_id + ".desktop");
  }

 private:
  // Copies the text at once, because the pointer from getenv may no longer hold after setenv. None
  // records that the variable was not set.
  void remember(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    previous.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  test::TempDir folder;
  std::vector<std::pair<std::string, std::optional<std::string>>> previous;
};

// Adds the private home to the fixture. It is built after the base members but before SetUp and
// the test body, so a tray built in a test already sees the changed variables.
class TrayAutostartTest : public DesktopActionsTest {
 protected:
  LoginItemHome login_home;

  // Needs a tray that has been built, as it reads through the optional. None means that the item
  // is absent or has no check mark; compared with false it does not match, so an absent item fails
  // the tests.
  std::optional<bool> autostart_checked() const {
    for (const auto& item : toolkit.tray->items)
      if (item.id == "autostart")
        return item.checked;
    return std::nullopt;
  }
};

// Follows one full round, off to on to off, and compares file, check mark and events after it. The
// file and the mark must change together.
TEST_F(TrayAutostartTest, the_item_shows_whether_the_login_item_is_there_and_switches_it) {
  ASSERT_TRUE(app::build_tray(toolkit, states, "png").ok());
  EXPECT_EQ(autostart_checked(), false);
  toolkit.tray_handlers.menu_item("autostart");
  EXPECT_TRUE(std::filesystem::exists(login_home.entry()));
  EXPECT_EQ(autostart_checked(), true);
  toolkit.tray_handlers.menu_item("autostart");
  EXPECT_FALSE(std::filesystem::exists(login_home.entry()));
  EXPECT_EQ(autostart_checked(), false);
  // The pages hear each switch, so their setting does not write the old value back.
  ASSERT_EQ(toolkit.events.size(), 2u);
  EXPECT_EQ(toolkit.events[0].name, "autostart-changed");
  EXPECT_EQ(nlohmann::json::parse(toolkit.events[0].payload), (nlohmann::json{{"enabled", true}}));
  EXPECT_EQ(toolkit.events[1].name, "autostart-changed");
  EXPECT_EQ(nlohmann::json::parse(toolkit.events[1].payload), (nlohmann::json{{"enabled", false}}));
}

// Only a switch from the tray is announced. The page that asked already knows the new state, so an
// event here would be an echo.
TEST_F(TrayAutostartTest, the_pages_own_switch_is_not_echoed_back) {
  ASSERT_TRUE(app::build_tray(toolkit, states, "png").ok());
  auto answer = toolkit.invoke("main", "set_autostart", R"({"enabled":true})");
  ASSERT_TRUE(answer->ok) << answer->value;
  EXPECT_TRUE(toolkit.events.empty());
}

// The file is written before the tray is built, and its content is a bare heading: being there is
// what makes the item checked.
TEST_F(TrayAutostartTest, a_login_item_left_from_before_shows_checked_at_start) {
  std::filesystem::create_directories(login_home.entry().parent_path());
  ASSERT_TRUE(util::write_file(login_home.entry(), "[Desktop Entry]\n").ok());
  ASSERT_TRUE(app::build_tray(toolkit, states, "png").ok());
  EXPECT_EQ(autostart_checked(), true);
}

TEST_F(TrayAutostartTest, the_pages_switch_moves_the_check_mark_too) {
  ASSERT_TRUE(app::build_tray(toolkit, states, "png").ok());
  // The third round switches on again after a removal, which shows that the entry can be created
  // anew in the folder left behind.
  for (const bool enabled : {true, false, true}) {
    auto answer = toolkit.invoke("main", "set_autostart",
                                 util::to_json_text(nlohmann::json{{"enabled", enabled}}));
    ASSERT_TRUE(answer->ok) << answer->value;
    EXPECT_EQ(autostart_checked(), enabled);
    EXPECT_EQ(std::filesystem::exists(login_home.entry()), enabled);
  }
}

// A failed switch must leave the check mark false on both routes. The tray announces the unchanged
// state, while the page's command reports the failure in its reply.
TEST_F(TrayAutostartTest, a_switch_that_fails_keeps_showing_what_is_on_disk) {
  ASSERT_TRUE(app::build_tray(toolkit, states, "png").ok());
  // A file where the autostart folder belongs: the entry cannot be written.
  std::filesystem::create_directories(login_home.entry().parent_path().parent_path());
  ASSERT_TRUE(util::write_file(login_home.entry().parent_path(), "").ok());
  toolkit.tray_handlers.menu_item("autostart");
  EXPECT_EQ(autostart_checked(), false);
  // The pages hear what is on disk, not what was asked for.
  ASSERT_EQ(toolkit.events.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(toolkit.events[0].payload), (nlohmann::json{{"enabled", false}}));
  auto answer = toolkit.invoke("main", "set_autostart", R"({"enabled":true})");
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(autostart_checked(), false);
}

}  // namespace
}  // namespace purrlo::desktop
