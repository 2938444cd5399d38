#include "app/secondary_windows.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/command_rows.h"
#include "app/startup.h"
#include "bridge/dispatcher.h"
#include "bridge/worker_pool.h"
#include "cloud/auth_state/auth_state.h"
#include "cloud/endpoints.h"
#include "login_tokens.h"
#include "pet_window/motion_queue.h"
#include "platform/fake/fake_toolkit.h"
#include "temp_dir.h"
#include "util/json_text.h"

namespace purrlo::app {
namespace {

using platform::FakeToolkit;
using platform::Monitor;

class SecondaryWindowsTest : public testing::Test {
 protected:
  FakeToolkit toolkit;
  test::TempDir home;
  ManagedStates states = ManagedStates::create_empty();
  pet_window::MotionQueue motions{toolkit};
  bridge::WorkerPool workers;
  bridge::Dispatcher dispatcher{workers, command_rows(toolkit, states, motions)};
  std::vector<std::string> fatal_errors;

  // The windows as a run has them after its start-up sequence.
  void SetUp() override {
    toolkit.set_invoke_handler([this](platform::Invocation invocation, platform::Reply reply) {
      dispatcher.dispatch(std::move(invocation), std::move(reply));
    });
    toolkit.monitor_list = {Monitor{"m", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0}};
    toolkit.directories =
        platform::UserDirectories{home.path() / "data", home.path() / "config",
                                  home.path() / "cache", home.path() / "data/logs"};
    for (const auto& definition : window_table(build_settings()))
      ASSERT_TRUE(toolkit.create_window(definition).ok());
    StartupEnvironment environment{
        .toolkit = toolkit,
        .states = states,
        .modules = {},
        .start_single_instance_listener = nullptr,
        .fatal = [this](const std::string& message) { fatal_errors.push_back(message); },
    };
    run_startup_sequence(environment);
    ASSERT_TRUE(fatal_errors.empty()) << fatal_errors.front();
    toolkit.events.clear();
  }

  void sign_in() {
    auto device = states.auth->device_id();
    ASSERT_TRUE(device.ok());
    ASSERT_TRUE(states.auth->save(testing_support::token_for(*device)).ok());
  }

  std::shared_ptr<FakeToolkit::Answer> call(const std::string& command,
                                            const nlohmann::json& args = nlohmann::json::object()) {
    auto answer = toolkit.invoke("main", command, util::to_json_text(args));
    EXPECT_TRUE(answer->answered) << command;
    return answer;
  }

  std::string media(const std::string& path) { return cloud::media_origin() + path; }
};

TEST_F(SecondaryWindowsTest, chat_and_live_refuse_while_signed_out) {
  for (const char* command : {"open_pet_chat_window", "open_live_window"}) {
    auto answer = call(command);
    EXPECT_FALSE(answer->ok) << command;
    EXPECT_EQ(answer->value, "请先扫码登录") << command;
  }
  EXPECT_FALSE(toolkit.window("pet-chat").visible);
  EXPECT_FALSE(toolkit.window("live").visible);
  EXPECT_TRUE(toolkit.events.empty());
}

TEST_F(SecondaryWindowsTest, a_minimized_chat_is_shown_restored_focused_and_refreshed) {
  sign_in();
  auto& chat = toolkit.window("pet-chat");
  chat.minimized = true;
  auto answer = call("open_pet_chat_window");
  ASSERT_TRUE(answer->ok) << answer->value;
  EXPECT_EQ(answer->value, "null");
  EXPECT_TRUE(chat.visible);
  EXPECT_FALSE(chat.minimized);
  EXPECT_TRUE(chat.focused);
  ASSERT_EQ(toolkit.events.size(), 1u);
  EXPECT_EQ(toolkit.events[0].name, "pet-chat-refresh");
  EXPECT_EQ(toolkit.events[0].payload, "null");
}

TEST_F(SecondaryWindowsTest, closing_the_chat_keeps_its_page_for_the_next_open) {
  sign_in();
  ASSERT_TRUE(call("open_pet_chat_window")->ok);
  toolkit.window("pet-chat").title = "the page's own state";
  EXPECT_FALSE(toolkit.request_close("pet-chat"));
  EXPECT_FALSE(toolkit.window("pet-chat").visible);
  toolkit.events.clear();
  ASSERT_TRUE(call("open_pet_chat_window")->ok);
  EXPECT_TRUE(toolkit.window("pet-chat").visible);
  EXPECT_EQ(toolkit.window("pet-chat").title, "the page's own state");
  ASSERT_EQ(toolkit.events.size(), 1u);
  EXPECT_EQ(toolkit.events[0].name, "pet-chat-refresh");
}

TEST_F(SecondaryWindowsTest, the_live_window_is_shown_and_focused_but_not_restored) {
  sign_in();
  auto& live = toolkit.window("live");
  live.minimized = true;
  ASSERT_TRUE(call("open_live_window")->ok);
  EXPECT_TRUE(live.visible);
  EXPECT_TRUE(live.focused);
  EXPECT_TRUE(live.minimized);
  EXPECT_TRUE(toolkit.events.empty());
}

TEST_F(SecondaryWindowsTest, missing_windows_are_created_with_their_own_sizes_and_no_refresh) {
  sign_in();
  ASSERT_TRUE(toolkit.destroy_window("pet-chat").ok());
  ASSERT_TRUE(toolkit.destroy_window("live").ok());
  ASSERT_TRUE(call("open_pet_chat_window")->ok);
  ASSERT_TRUE(call("open_live_window")->ok);
  struct Case {
    const char* label;
    const char* title;
    const char* page;
    platform::Size size;
    platform::Size min_size;
  };
  const Case cases[] = {
      {"pet-chat", "Purrlo · 问问宠物", "chat.html", {430, 620}, {360, 480}},
      {"live", "Purrlo · 看看宠物", "live.html", {620, 480}, {480, 380}},
  };
  for (const auto& c : cases) {
    const auto& window = toolkit.window(c.label);
    EXPECT_EQ(window.definition.title, c.title);
    EXPECT_EQ(window.definition.page, c.page);
    EXPECT_FALSE(window.definition.external);
    EXPECT_EQ(window.definition.size, c.size);
    EXPECT_EQ(window.definition.min_size, c.min_size);
    EXPECT_TRUE(window.visible);
    // Closing a re-created window still only hides it.
    EXPECT_FALSE(toolkit.request_close(c.label));
    EXPECT_TRUE(toolkit.has_window(c.label));
  }
  EXPECT_TRUE(toolkit.events.empty());
}

TEST_F(SecondaryWindowsTest, event_video_addresses_are_checked_before_any_window_changes) {
  const std::string media_host = cloud::media_host_name();
  struct Case {
    std::string url;
    const char* message;
  };
  const Case cases[] = {
      {"not a url", "视频地址无效"},
      {"/clips/a.mp4", "视频地址无效"},
      {"", "视频地址无效"},
      {"http://" + media_host + "/clips/a.mp4", "视频来源不受信任"},
      {"https://elsewhere.example/clips/a.mp4", "视频来源不受信任"},
      {"https://" + media_host + ".evil.example/a.mp4", "视频来源不受信任"},
      // Addresses the web view and the client's parser would read differently.
      {"https://evil.example\\@" + media_host + "/a.mp4", "视频地址无效"},
      {"https://" + media_host + "/a b.mp4", "视频地址无效"},
  };
  for (const auto& c : cases) {
    auto answer = call("open_event_video_window", {{"url", c.url}});
    EXPECT_FALSE(answer->ok) << c.url;
    EXPECT_EQ(answer->value, c.message) << c.url;
  }
  EXPECT_FALSE(toolkit.has_window("event-video"));
}

TEST_F(SecondaryWindowsTest, one_event_video_window_shows_the_latest_clip_and_goes_away_on_close) {
  // Signing in is not needed; port, path and query are not checked.
  const std::string first = "https://" + cloud::media_host_name() + ":8443/clips/1.mp4?t=1";
  const std::string second = media("/clips/2.mp4");
  ASSERT_TRUE(call("open_event_video_window", {{"url", first}})->ok);
  auto& window = toolkit.window("event-video");
  EXPECT_TRUE(window.definition.external);
  EXPECT_EQ(window.definition.title, "Purrlo · 事件视频");
  EXPECT_EQ(window.definition.size, (platform::Size{800, 520}));
  EXPECT_EQ(window.definition.min_size, (platform::Size{480, 320}));
  EXPECT_EQ(window.address, first);
  EXPECT_TRUE(window.visible);

  ASSERT_TRUE(toolkit.hide("event-video").ok());
  ASSERT_TRUE(call("open_event_video_window", {{"url", second}})->ok);
  EXPECT_EQ(toolkit.window("event-video").address, second);
  EXPECT_TRUE(toolkit.window("event-video").visible);
  EXPECT_TRUE(toolkit.window("event-video").focused);

  EXPECT_TRUE(toolkit.request_close("event-video"));
  EXPECT_FALSE(toolkit.has_window("event-video"));
  ASSERT_TRUE(call("open_event_video_window", {{"url", first}})->ok);
  EXPECT_EQ(toolkit.window("event-video").address, first);
}

}  // namespace
}  // namespace purrlo::app
