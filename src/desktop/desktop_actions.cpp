#include "desktop/desktop_actions.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string>

#include "pet_window/pet_window.h"
#include "util/json_text.h"

namespace purrlo::desktop {

namespace {

using pet_window::kPetWindow;

struct SimulatedContent {
  std::string_view event_type;
  std::string_view message;
  float confidence;
};

constexpr SimulatedContent kSimulatedContent[] = {
    {"eat", "团子刚刚去吃饭啦", 0.96F},        {"drink", "团子刚刚喝过水啦", 0.93F},
    {"litter", "团子刚刚进入了猫砂盆", 0.92F}, {"sleep", "团子找了个舒服的地方睡觉了", 0.91F},
    {"groom", "团子正在认真梳理毛发", 0.89F},  {"move", "团子正在房间里活动", 0.88F},
    {"play", "团子现在玩得很开心", 0.94F},     {"alert", "团子可能需要你的关注", 0.87F},
};
constexpr SimulatedContent kOtherContent{"", "团子有一条新动态", 0.90F};

// A float written as the shortest decimal that reads back as the same float (0.96, not the
// double nearest to the float, 0.9599999785423279).
double shortest_decimal(float value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  *written.ptr = '\0';
  return std::strtod(text, nullptr);
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const PetEvidence& evidence) {
  json = nlohmann::ordered_json::object();
  json["phase"] = evidence.phase;
  json["url"] = evidence.url;
}

void to_json(nlohmann::ordered_json& json, const PetEvent& event) {
  json = nlohmann::ordered_json::object();
  json["id"] = event.id;
  json["relatedEventIds"] = event.related_event_ids;
  json["eventType"] = event.event_type;
  json["petName"] = event.pet_name;
  json["message"] = event.message;
  json["occurredAt"] = event.occurred_at;
  json["confidence"] = shortest_decimal(event.confidence);
  json["source"] = event.source;
  json["evidenceUrl"] = event.evidence_url ? nlohmann::ordered_json(*event.evidence_url)
                                           : nlohmann::ordered_json(nullptr);
  json["evidence"] = nlohmann::ordered_json::array();
  for (const auto& item : event.evidence)
    json["evidence"].push_back(item);
  json["reviewStatus"] = event.review_status;
}

PetEvent simulated_pet_event(std::string_view event_type, std::uint64_t occurred_at) {
  const SimulatedContent* content = &kOtherContent;
  for (const auto& row : kSimulatedContent) {
    if (row.event_type == event_type)
      content = &row;
  }
  PetEvent event;
  event.id = "simulation-" + std::string(event_type) + "-" + std::to_string(occurred_at);
  event.event_type = std::string(event_type);
  event.pet_name = "团子";
  event.message = std::string(content->message);
  event.occurred_at = occurred_at;
  event.confidence = content->confidence;
  event.source = "simulation";
  event.review_status = "simulation";
  return event;
}

std::uint64_t milliseconds_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return milliseconds < 0 ? 0 : static_cast<std::uint64_t>(milliseconds);
}

const std::vector<std::string_view>& all_simulated_event_types() {
  static const std::vector<std::string_view> types{"eat",  "drink", "litter", "sleep",
                                                   "move", "groom", "play",   "alert"};
  return types;
}

void emit_simulated_event(platform::Toolkit& toolkit, std::string_view event_type) {
  const auto event = simulated_pet_event(event_type, milliseconds_since_epoch());
  if (toolkit.has_window(kPetWindow))
    (void)toolkit.show(kPetWindow);
  const nlohmann::ordered_json payload = event;
  toolkit.emit(kPetEventEvent, util::to_json_text(payload));
}

void desktop_action(platform::Toolkit& toolkit, std::string_view action) {
  if (action == "idle" || action == "walk") {
    toolkit.emit(kPetModeEvent, util::to_json_text(nlohmann::ordered_json(std::string(action))));
  } else if (action == "quit") {
    toolkit.quit(0);
  } else if (action == "reset_position") {
    if (toolkit.has_window(kPetWindow))
      (void)pet_window::position_bottom_right(toolkit);
  } else if (action == "simulate_eat" || action == "simulate_drink" || action == "simulate_sleep" ||
             action == "simulate_play") {
    emit_simulated_event(toolkit, action.substr(std::string_view("simulate_").size()));
  } else if (action == "simulate_all") {
    for (const auto type : all_simulated_event_types())
      emit_simulated_event(toolkit, type);
  }
}

platform::TrayDefinition tray_definition(std::string icon_png, bool autostart) {
  return {
      .icon_png = std::move(icon_png),
      .title = "Purrlo",
      .tooltip = "Purrlo",
      .items =
          {
              {"show_hide", "显示/隐藏桌宠"},
              {"", ""},
              {"simulate_all", "测试全部事件（临时）"},
              {"", ""},
              {"reset_position", "移到右下角"},
              {std::string(kAutostartItem), "开机自动启动", autostart},
              {"quit", "退出"},
          },
  };
}

void handle_tray_menu_item(platform::Toolkit& toolkit, std::string_view item_id,
                           const std::function<bool()>& signed_in,
                           const LoginItemSettings& login_item) {
  if (item_id == "show_hide") {
    pet_window::toggle_window(toolkit);
  } else if (item_id == "reset_position") {
    desktop_action(toolkit, "reset_position");
  } else if (item_id == "simulate_all") {
    if (signed_in && signed_in()) {
      desktop_action(toolkit, "simulate_all");
      return;
    }
    // Signed out, the pet window asks for the QR login instead.
    if (toolkit.has_window(kPetWindow)) {
      (void)toolkit.show(kPetWindow);
      (void)toolkit.focus(kPetWindow);
    }
    toolkit.emit(kOpenLoginEvent, "null");
  } else if (item_id == kAutostartItem) {
    const auto environment = login_item_environment();
    (void)set_autostart(!autostart_enabled(login_item, environment), login_item, environment,
                        toolkit.executable_path());
    // What is on disk now, also after a failed switch: the pages' setting would otherwise write
    // its old value back at the next apply.
    const bool enabled = autostart_enabled(login_item, environment);
    toolkit.set_tray_item_checked(kAutostartItem, enabled);
    toolkit.emit(kAutostartChangedEvent, util::to_json_text(nlohmann::json{{"enabled", enabled}}));
  } else if (item_id == "quit") {
    desktop_action(toolkit, "quit");
  }
}

}  // namespace purrlo::desktop
