#pragma once

// The user's pet conversations on the AI service: the list (with whether each pet's custom
// animation pack is ready) and one conversation's history. Each call blocks on the network; the
// commands run them on workers. Attachments are in chat_media_upload.h, the typing-care note in
// typing_care.h.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "cloud/http.h"
#include "util/result.h"

namespace purrlo::cloud {

class AuthState;

struct PetConversation {
  std::string id;
  std::string name;
  std::string pet_identity_id;
  std::string avatar;
  std::string pet_type;
  std::string breed;
  bool animation_ready = false;
  std::int64_t unread_count = 0;
  friend bool operator==(const PetConversation&, const PetConversation&) = default;
};

struct ChatMessage {
  std::string id;
  std::string role;
  std::string text;
  std::int64_t created_at = 0;
  std::string pet_event_evidence_json = "null";  // the service's value as JSON text, unchanged
  std::string media_url;
  std::string media_type;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

void to_json(nlohmann::ordered_json& json, const PetConversation& conversation);
void to_json(nlohmann::ordered_json& json, const ChatMessage& message);

// Tests shorten the client's limits; the commands use the AI client.
struct ConversationOptions {
  http::ClientSettings client = http::ai_client_settings();
};

util::Result<std::vector<PetConversation>> list_pet_conversations(
    AuthState& auth, const ConversationOptions& options = {});
util::Result<std::vector<ChatMessage>> load_pet_conversation(
    AuthState& auth, const std::string& conversation_id, const ConversationOptions& options = {});

}  // namespace purrlo::cloud
