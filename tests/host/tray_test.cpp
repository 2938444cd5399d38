/*
 * Builds the tray on the fake toolkit, fires its handlers as clicks would, and looks at the
 * windows, the emitted events and the quit status that result. The first tests cover the menu
 * itself and the items that act on the pet window. The autostart tests then check that three
 * things agree whichever side makes the switch: the check mark in the tray, the login item's file
 * on disk, and what the pages are told. They point the home folders at a temporary one first, as
 * the login item would otherwise land in the home of whoever runs them.
 */
#include "app/tray.h"

#include <gtest/gtest.h>

#include "desktop_actions_fixture.h"

namespace purrlo::desktop {
namespace {

TEST_F(DesktopActionsTest, the_tray_has_its_title_tooltip_and_menu_in_order) {
  ASSERT_TRUE(app::build_tray(toolkit, states, "png bytes").ok());
  ASSERT_TRUE(toolkit.tray.has_value());
  EXPECT_EQ(toolkit.tray->icon_png, "png bytes");
  EXPECT_EQ(toolkit.tray->title, "Purrlo");
  EXPECT_EQ(toolkit.tray->tooltip, "Purrlo");
  // Reduced to pairs of id and text, so that a single comparison covers the wording, the number of
  // items and their order.
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& item : toolkit.tray->items)
    items.emplace_back(item.id, item.text);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"show_hide", "显示/隐藏桌宠"},
      {"", ""},
      {"simulate_all", "测试全部事件（临时）"},
      {"", ""},
      {"reset_position", "移到右下角"},
      {"autostart", "开机自动启动"},
      {"quit", "退出"}};
  EXPECT_EQ(items, expected);
  // An item without a value has no check mark at all, which is not the same as an unchecked one
  // holding false. Only autostart may have a value.
  for (const auto& item : toolkit.tray->items)
    EXPECT_EQ(item.checked.has_value(), item.id == "autostart") << item.id;
  // The handlers given to the toolkit are the app's.
  toolkit.tray_handlers.menu_item("quit");
  // The status is an optional, and an empty one does not equal 0, so this fails if quit was not
  // called.
  EXPECT_EQ(toolkit.quit_status, 0);
}

TEST_F(DesktopActionsTest, tray_simulate_all_while_signed_out_asks_for_the_login) {
  // Hidden first, so that the visible window below can only be the handler's doing.
  ASSERT_TRUE(toolkit.hide("main").ok());
  tray().menu_item("simulate_all");
  EXPECT_EQ(event_names(), std::vector<std::string>{"open-login"});
  EXPECT_EQ(toolkit.events.at(0).payload, "null");
  EXPECT_TRUE(toolkit.window("main").visible);
  EXPECT_TRUE(toolkit.window("main").focused);
}

TEST_F(DesktopActionsTest, tray_simulate_all_while_signed_in_sends_the_eight_events) {
  sign_in();
  ASSERT_TRUE(toolkit.hide("main").ok());
  tray().menu_item("simulate_all");
  EXPECT_EQ(pet_event_types(), (std::vector<std::string>{"eat", "drink", "litter", "sleep", "move",
                                                         "groom", "play", "alert"}));
  // Together with the list of types this rules out extra events of another name, such as the login
  // request of the signed-out case.
  EXPECT_EQ(event_names(), std::vector<std::string>(8, "pet-event"));
  EXPECT_TRUE(toolkit.window("main").visible);
}

TEST_F(DesktopActionsTest, tray_show_hide_and_left_click_toggle_the_pet) {
  // A known start for the toggling: shown, then hidden and shown by the menu item, then hidden and
  // shown again by the left click.
  ASSERT_TRUE(toolkit.show("main").ok());
  auto handlers = tray();
  handlers.menu_item("show_hide");
  EXPECT_FALSE(toolkit.window("main").visible);
  handlers.menu_item("show_hide");
  EXPECT_TRUE(toolkit.window("main").visible);
  EXPECT_TRUE(toolkit.window("main").focused);
  handlers.left_click_released();
  EXPECT_FALSE(toolkit.window("main").visible);
  handlers.left_click_released();
  EXPECT_TRUE(toolkit.window("main").visible);
}

TEST_F(DesktopActionsTest, tray_reset_and_quit_items) {
  auto handlers = tray();
  handlers.menu_item("reset_position");
  EXPECT_EQ(toolkit.window("main").position, (platform::Point{1616, 721}));
  // Checked between the two clicks, so a quit caused by the reset item would not be mistaken for
  // the quit item's.
  EXPECT_FALSE(toolkit.quit_status.has_value());
  handlers.menu_item("quit");
  EXPECT_EQ(toolkit.quit_status, 0);
}
// Points HOME and XDG_CONFIG_HOME at a folder of the test's own while it lives.
class LoginItemHome {
 public:
  // Both old values are saved before either variable changes. The config folder is only named, not
  // created, so a test begins without a login item.
  LoginItemHome() {
    remember("HOME");
    remember("XDG_CONFIG_HOME");
    ::setenv("HOME", folder.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
  }
  ~LoginItemHome() {
    // A variable that did not exist before is removed again rather than left with some value. This
    // body runs before the members are destroyed, so the variables stop pointing at the folder
    // before it is deleted.
    for (const auto& [name, value] : previous) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  // Has to give the same path as the app works out from XDG_CONFIG_HOME: the autostart folder,
  // then the application id with ".desktop" added.
  std::filesystem::path entry() const {
    return folder.path() / "config" / "autostart" /
           (app::login_item_settings().application_id + ".desktop");
  }

 private:
  // Copies the text, because the pointer from getenv may not survive a later setenv. An empty
  // optional records that the variable was not set.
  void remember(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    previous.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  test::TempDir folder;
  std::vector<std::pair<std::string, std::optional<std::string>>> previous;
};

class TrayAutostartTest : public DesktopActionsTest {
 protected:
  // Constructed after the base fixture but before the test body, so the variables are in place by
  // the time a test builds the tray.
  LoginItemHome login_home;

  // Needs build_tray to have run, as it dereferences the tray. It reads the current items on each
  // call, so it sees a mark changed since. An empty result means no such item or one without a
  // check mark, and equals neither true nor false.
  std::optional<bool> autostart_checked() const {
    for (const auto& item : toolkit.tray->items)
      if (item.id == "autostart")
        return item.checked;
    return std::nullopt;
  }
};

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
  // Compared as parsed JSON, so spacing in the payload does not matter.
  EXPECT_EQ(nlohmann::json::parse(toolkit.events[0].payload), (nlohmann::json{{"enabled", true}}));
  EXPECT_EQ(toolkit.events[1].name, "autostart-changed");
  EXPECT_EQ(nlohmann::json::parse(toolkit.events[1].payload), (nlohmann::json{{"enabled", false}}));
}

TEST_F(TrayAutostartTest, the_pages_own_switch_is_not_echoed_back) {
  ASSERT_TRUE(app::build_tray(toolkit, states, "png").ok());
  auto answer = toolkit.invoke("main", "set_autostart", R"({"enabled":true})");
  ASSERT_TRUE(answer->ok) << answer->value;
  // The page that asked gets its result in the answer; an autostart-changed event is for switches
  // made in the tray.
  EXPECT_TRUE(toolkit.events.empty());
}

TEST_F(TrayAutostartTest, a_login_item_left_from_before_shows_checked_at_start) {
  std::filesystem::create_directories(login_home.entry().parent_path());
  // The file holds nothing but the section header, so the check mark cannot depend on further keys
  // in it.
  ASSERT_TRUE(util::write_file(login_home.entry(), "[Desktop Entry]\n").ok());
  ASSERT_TRUE(app::build_tray(toolkit, states, "png").ok());
  EXPECT_EQ(autostart_checked(), true);
}

TEST_F(TrayAutostartTest, the_pages_switch_moves_the_check_mark_too) {
  ASSERT_TRUE(app::build_tray(toolkit, states, "png").ok());
  // The third turn shows that the entry can be written again after it was removed. Mark and file
  // are compared on each turn, so neither may lag behind.
  for (const bool enabled : {true, false, true}) {
    auto answer = toolkit.invoke("main", "set_autostart",
                                 util::to_json_text(nlohmann::json{{"enabled", enabled}}));
    ASSERT_TRUE(answer->ok) << answer->value;
    EXPECT_EQ(autostart_checked(), enabled);
    EXPECT_EQ(std::filesystem::exists(login_home.entry()), enabled);
  }
}

TEST_F(TrayAutostartTest, a_switch_that_fails_keeps_showing_what_is_on_disk) {
  ASSERT_TRUE(app::build_tray(toolkit, states, "png").ok());
  // A file where the autostart folder belongs: the entry cannot be written.
  std::filesystem::create_directories(login_home.entry().parent_path().parent_path());
  // A file in the way stops the write even when the tests run as root, which a read-only folder
  // would not.
  ASSERT_TRUE(util::write_file(login_home.entry().parent_path(), "").ok());
  toolkit.tray_handlers.menu_item("autostart");
  EXPECT_EQ(autostart_checked(), false);
  // The pages hear what is on disk, not what was asked for.
  ASSERT_EQ(toolkit.events.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(toolkit.events[0].payload), (nlohmann::json{{"enabled", false}}));
  // The same failure from the page's side is reported in the answer, and the check mark stays off
  // here too.
  auto answer = toolkit.invoke("main", "set_autostart", R"({"enabled":true})");
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(autostart_checked(), false);
}

}  // namespace
}  // namespace purrlo::desktop
