#include "desktop/desktop_actions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop_actions_fixture.h"
#include "util/json_text.h"

namespace purrlo::desktop {
namespace {

std::string event_text(const PetEvent& event) {
  const nlohmann::ordered_json json = event;
  return util::to_json_text(json);
}

TEST(SimulatedPetEvent, is_written_with_members_in_order_and_the_shortest_confidence) {
  EXPECT_EQ(event_text(simulated_pet_event("eat", 1700000000123)),
            R"({"id":"simulation-eat-1700000000123","relatedEventIds":[],"eventType":"eat",)"
            R"("petName":"团子","message":"团子刚刚去吃饭啦","occurredAt":1700000000123,)"
            R"("confidence":0.96,"source":"simulation","evidenceUrl":null,"evidence":[],)"
            R"("reviewStatus":"simulation"})");
}

TEST(SimulatedPetEvent, evidence_items_keep_phase_before_url) {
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

TEST_F(DesktopActionsTest, each_action_sends_exactly_its_events) {
  struct Case {
    const char* action;
    std::vector<std::string> events;
    std::vector<std::string> payloads;  // of "pet-mode"
    std::vector<std::string> types;     // of "pet-event"
  };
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
  EXPECT_FALSE(toolkit.quit_status.has_value());
}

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

TEST_F(DesktopActionsTest, actions_succeed_without_a_pet_window) {
  ASSERT_TRUE(toolkit.destroy_window("main").ok());
  for (const char* action : {"reset_position", "simulate_eat", "walk"})
    desktop_action(action);
}

TEST_F(DesktopActionsTest, desktop_action_without_an_action_is_rejected) {
  auto answer = toolkit.invoke("main", "desktop_action", "{}");
  ASSERT_TRUE(answer->answered);
  EXPECT_FALSE(answer->ok);
  EXPECT_NE(answer->value.find("action"), std::string::npos) << answer->value;
}

}  // namespace
}  // namespace purrlo::desktop