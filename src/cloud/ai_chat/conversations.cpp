#include "cloud/ai_chat/conversations.h"

#include <array>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "cloud/ai_chat/chat_session.h"
#include "cloud/auth_state/auth_state.h"
#include "cloud/endpoints.h"
#include "cloud/envelope.h"
#include "util/json_text.h"
#include "util/utf8.h"

namespace purrlo::cloud {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kDefaultPetName = "宠物";

constexpr std::array<const char*, 8> kStandardActions{"idle", "petting", "sleep", "walk",
                                                      "eat",  "drink",   "play",  "alert"};

// Member lookups that work on both plain and order-keeping JSON values.
template <class Json>
const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object())
    return nullptr;
  const auto found = object.find(std::string(name));
  return found == object.end() ? nullptr : &*found;
}

template <class Json>
std::optional<std::string> text_of(const Json* value) {
  if (value == nullptr || !value->is_string())
    return std::nullopt;
  return value->template get<std::string>();
}

template <class Json>
std::string text_or_empty(const Json& object, std::string_view name) {
  return text_of(member(object, name)).value_or("");
}

// The first member that is present, whatever its type.
template <class Json>
const Json* first_present(const Json& object, std::string_view first, std::string_view second) {
  if (const auto* value = member(object, first))
    return value;
  return member(object, second);
}

// An integer as it is; a value beyond the signed 64-bit range, a fraction or any other type is 0.
template <class Json>
std::int64_t integer_or_zero(const Json* value) {
  if (value == nullptr)
    return 0;
  if (value->is_number_unsigned()) {
    const auto number = value->template get<std::uint64_t>();
    return number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? 0
               : static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer())
    return value->template get<std::int64_t>();
  return 0;
}

PetConversation conversation_from(const json& item, const std::string& id) {
  PetConversation conversation;
  conversation.id = id;
  const auto* name = first_present(item, "nickname", "title");
  conversation.name = text_of(name).value_or(kDefaultPetName);
  conversation.pet_identity_id = text_or_empty(item, "pet_identity_id");
  std::string avatar = text_or_empty(item, "avatar");
  if (avatar.empty()) {
    if (const auto* media = member(item, "media_items"); media != nullptr && media->is_array()) {
      for (const auto& element : *media) {
        if (text_of(member(element, "type")) == "image") {
          avatar = text_or_empty(element, "url");
          break;
        }
      }
    }
  }
  conversation.avatar = absolute_ai_url(avatar);
  conversation.pet_type = text_of(first_present(item, "pet_type", "species")).value_or("");
  conversation.breed = text_or_empty(item, "breed");
  conversation.unread_count = integer_or_zero(member(item, "unread_count"));
  return conversation;
}

bool manifest_is_ready(const json& answer) {
  const json* data = member(answer, "data");
  const json& manifest = data != nullptr ? *data : answer;
  if (const auto* bundles = member(manifest, "actionBundles");
      bundles != nullptr && bundles->is_object() && !bundles->empty())
    return true;
  const auto* complete = member(manifest, "complete");
  if (complete == nullptr || !complete->is_boolean() || !complete->get<bool>())
    return false;
  if (member(manifest, "frameBundle") != nullptr)
    return true;
  const auto* actions = member(manifest, "actions");
  if (actions == nullptr || !actions->is_object())
    return false;
  for (const char* action : kStandardActions)
    if (!actions->contains(action))
      return false;
  return true;
}

// Whether the pet's custom animation pack is ready; any failure reads as not ready.
bool animation_ready(const ChatSession& session, const std::string& key) {
  auto answer = json_call<json>(session,
                                http::Request::get(base_url() + "/api/pet-animations/" +
                                                   encode_path_segment(key) + "/manifest"),
                                "", "", "");
  return answer && manifest_is_ready(*answer);
}

ChatMessage message_from(const ordered_json& item, std::size_t position) {
  ChatMessage message;
  message.id = text_of(member(item, "id")).value_or("history-" + std::to_string(position));
  message.role = text_or_empty(item, "role");
  message.text = text_or_empty(item, "content");
  message.created_at = integer_or_zero(member(item, "created_at"));
  if (const auto* evidence = value_at(item, "/meta/petEventEvidence"))
    message.pet_event_evidence_json = util::to_json_text(*evidence);
  message.media_url = absolute_ai_url(text_or_empty(item, "image"));
  message.media_type = text_or_empty(item, "media_type");
  return message;
}

}  // namespace

void to_json(ordered_json& json, const PetConversation& conversation) {
  json = ordered_json::object();
  json["id"] = conversation.id;
  json["name"] = conversation.name;
  json["petIdentityId"] = conversation.pet_identity_id;
  json["avatar"] = conversation.avatar;
  json["petType"] = conversation.pet_type;
  json["breed"] = conversation.breed;
  json["animationReady"] = conversation.animation_ready;
  json["unreadCount"] = conversation.unread_count;
}

void to_json(ordered_json& json, const ChatMessage& message) {
  json = ordered_json::object();
  json["id"] = message.id;
  json["role"] = message.role;
  json["text"] = message.text;
  json["createdAt"] = message.created_at;
  json["petEventEvidence"] = ordered_json::parse(message.pet_event_evidence_json);
  json["mediaUrl"] = message.media_url;
  json["mediaType"] = message.media_type;
}

util::Result<std::vector<PetConversation>> list_pet_conversations(
    AuthState& auth, const ConversationOptions& options) {
  auto session = open_chat_session(auth, options);
  if (!session)
    return std::move(session).take_error();
  auto answer =
      json_call<json>(*session, http::Request::get(base_url() + "/api/chat/conversations"),
                      "无法连接 AI 服务", "获取宠物会话失败：", "宠物会话数据格式错误");
  if (!answer)
    return std::move(answer).take_error();

  const json* list = nullptr;
  for (const char* pointer : {"/data/list", "/data/conversations"})
    if ((list = value_at(*answer, pointer)) != nullptr)
      break;
  if (list == nullptr)
    list = first_present(*answer, "data", "list");
  if (list == nullptr || !list->is_array())
    return util::fail("当前账号还没有宠物会话");

  std::vector<PetConversation> conversations;
  for (const auto& item : *list) {
    const auto id = text_of(first_present(item, "conversation_id", "id"));
    if (!id)
      continue;
    conversations.push_back(conversation_from(item, *id));
  }
  // One after another: a long list costs time, never a burst of parallel requests.
  for (auto& conversation : conversations) {
    const std::string key =
        conversation.pet_identity_id.empty() ? conversation.id : conversation.pet_identity_id;
    if (key.empty() || !animation_ready(*session, key))
      continue;
    conversation.animation_ready = true;
    if (conversation.pet_identity_id.empty())
      conversation.pet_identity_id = key;
  }
  return conversations;
}

util::Result<std::vector<ChatMessage>> load_pet_conversation(AuthState& auth,
                                                             const std::string& conversation_id,
                                                             const ConversationOptions& options) {
  auto session = open_chat_session(auth, options);
  if (!session)
    return std::move(session).take_error();
  const std::string_view trimmed = util::trim_white_space(conversation_id);
  if (trimmed.empty())
    return util::fail(kNoConversation);
  // Encoded so an id can never add query members or a fragment of its own.
  auto answer = json_call<ordered_json>(
      *session,
      http::Request::get(base_url() + "/session?conversation_id=" + encode_path_segment(trimmed)),
      "宠物聊天记录暂时无法加载", "宠物聊天记录加载失败：", "宠物聊天记录格式异常");
  if (!answer)
    return std::move(answer).take_error();

  std::vector<ChatMessage> messages;
  if (const auto* items = member(*answer, "messages"); items != nullptr && items->is_array()) {
    for (std::size_t position = 0; position < items->size(); ++position) {
      const auto& item = (*items)[position];
      const auto role = text_of(member(item, "role"));
      if (role != "assistant" && role != "user")
        continue;
      messages.push_back(message_from(item, position));
    }
  }
  if (const auto greeting = text_of(member(*answer, "greeting")); greeting && !greeting->empty()) {
    const std::int64_t now = unix_time_ms();
    ChatMessage message;
    message.id = "greeting-" + std::to_string(now);
    message.role = "assistant";
    message.text = *greeting;
    message.created_at = now;
    messages.push_back(std::move(message));
  }
  return messages;
}

}  // namespace purrlo::cloud
