#pragma once

// The desktop actions the pet page and the tray share, and the simulated pet events (the only
// source of "pet-event"). The tray itself belongs to the app (app/tray.h).

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit.h"

namespace purrlo::desktop {

inline constexpr std::string_view kPetModeEvent = "pet-mode";
inline constexpr std::string_view kPetEventEvent = "pet-event";
inline constexpr std::string_view kOpenLoginEvent = "open-login";
// Payload {"enabled": bool}: the tray switched the login item; the pages keep their setting in
// step.
inline constexpr std::string_view kAutostartChangedEvent = "autostart-changed";

struct PetEvidence {
  std::string phase;
  std::string url;
};

struct PetEvent {
  std::string id;
  std::vector<std::string> related_event_ids;
  std::string event_type;
  std::string pet_name;
  std::string message;
  std::uint64_t occurred_at = 0;  // milliseconds since 1970
  float confidence = 0;
  std::string source;
  std::optional<std::string> evidence_url;
  std::vector<PetEvidence> evidence;
  std::string review_status;
};

void to_json(nlohmann::ordered_json& json, const PetEvidence& evidence);
void to_json(nlohmann::ordered_json& json, const PetEvent& event);

// The simulated event of `event_type` at `occurred_at` (pure, so tests pick the clock).
PetEvent simulated_pet_event(std::string_view event_type, std::uint64_t occurred_at);
// The system clock in milliseconds since 1970; 0 before it.
std::uint64_t milliseconds_since_epoch();

// The event types "simulate_all" sends, in order.
const std::vector<std::string_view>& all_simulated_event_types();

// One simulated event: shows the pet window and sends "pet-event". Failures are ignored.
void emit_simulated_event(platform::Toolkit& toolkit, std::string_view event_type);

// The effect of one desktop action; any other text does nothing. "quit" ends the event loop with
// status 0.
void desktop_action(platform::Toolkit& toolkit, std::string_view action);

// The tray's start-at-login item; its check mark follows the login item however it is switched.
inline constexpr std::string_view kAutostartItem = "autostart";

}  // namespace purrlo::desktop
