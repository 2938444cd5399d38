#include "cloud/ai_chat/conversations.h"

#include <array>
#include <chrono>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <system_error>

#include "cloud/auth_state/auth_state.h"
#include "cloud/endpoints.h"
#include "cloud/envelope.h"
#include "util/json_text.h"
#include "util/utf8.h"

namespace purrlo::cloud {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kNotSignedIn = "请先扫码登录";
constexpr const char* kNoConversation = "请先选择要对话的宠物";
constexpr const char* kDefaultPetName = "宠物";

constexpr std::array<const char*, 8> kStandardActions{"idle", "petting", "sleep", "walk",
                                                      "eat",  "drink",   "play",  "alert"};

constexpr std::uint64_t kImageLimit = 10ull * 1024 * 1024;
constexpr std::uint64_t kVideoLimit = 100ull * 1024 * 1024;

struct Attachment {
  std::string_view extension;
  std::string_view content_type;
  std::string_view kind;
};

constexpr std::array<Attachment, 10> kAttachments{{
    {"jpg", "image/jpeg", "image"},
    {"jpeg", "image/jpeg", "image"},
    {"png", "image/png", "image"},
    {"gif", "image/gif", "image"},
    {"bmp", "image/bmp", "image"},
    {"webp", "image/webp", "image"},
    {"mp4", "video/mp4", "video"},
    {"mov", "video/quicktime", "video"},
    {"m4v", "video/x-m4v", "video"},
    {"webm", "video/webm", "video"},
}};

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

// The signed-in user's token, trimmed, and a client with the options' limits.
struct Session {
  std::string token;
  http::Client client;
};

util::Result<Session> open_session(AuthState& auth, const ConversationOptions& options) {
  const auto token = auth.get();
  if (!token)
    return util::fail(kNotSignedIn);
  auto client = http::Client::create(options.client);
  if (!client)
    return std::move(client).take_error();
  return Session{std::string(util::trim_white_space(*token)), std::move(*client)};
}

struct CallMessages {
  const char* unreachable;
  const char* status_prefix;
  const char* malformed;
};

// Sends a request and reads a JSON answer from a 2xx response.
template <class Json>
util::Result<Json> json_call(const Session& session, http::Request request,
                             const CallMessages& messages) {
  request.bearer(session.token);
  auto response = session.client.send(std::move(request));
  if (!response)
    return util::fail(messages.unreachable);
  if (!response->is_success())
    return util::fail(messages.status_prefix + response->status_error_text());
  auto body = response->read_all();
  if (!body)
    return util::fail(messages.malformed);
  try {
    return Json::parse(*body);
  } catch (const nlohmann::json::exception&) {
    return util::fail(messages.malformed);
  }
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
bool animation_ready(const Session& session, const std::string& key) {
  auto answer = json_call<json>(session,
                                http::Request::get(base_url() + "/api/pet-animations/" +
                                                   encode_path_segment(key) + "/manifest"),
                                {"", "", ""});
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

const Attachment* attachment_for(const std::filesystem::path& name) {
  std::string extension = name.extension().string();
  if (extension.empty())
    return nullptr;
  extension = util::to_lower_ascii(std::string_view(extension).substr(1));
  for (const auto& attachment : kAttachments)
    if (attachment.extension == extension)
      return &attachment;
  return nullptr;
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

void to_json(ordered_json& json, const UploadedMedia& media) {
  json = ordered_json::object();
  json["url"] = media.url;
  json["mediaType"] = media.media_type;
  json["name"] = media.name;
}

util::Result<std::vector<PetConversation>> list_pet_conversations(
    AuthState& auth, const ConversationOptions& options) {
  auto session = open_session(auth, options);
  if (!session)
    return std::move(session).take_error();
  auto answer =
      json_call<json>(*session, http::Request::get(base_url() + "/api/chat/conversations"),
                      {"无法连接 AI 服务", "获取宠物会话失败：", "宠物会话数据格式错误"});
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
  auto session = open_session(auth, options);
  if (!session)
    return std::move(session).take_error();
  const std::string_view trimmed = util::trim_white_space(conversation_id);
  if (trimmed.empty())
    return util::fail(kNoConversation);
  // Encoded so an id can never add query members or a fragment of its own.
  auto answer = json_call<ordered_json>(
      *session,
      http::Request::get(base_url() + "/session?conversation_id=" + encode_path_segment(trimmed)),
      {"宠物聊天记录暂时无法加载", "宠物聊天记录加载失败：", "宠物聊天记录格式异常"});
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

util::Result<UploadedMedia> upload_chat_media(AuthState& auth, const std::filesystem::path& path,
                                              const ConversationOptions& options) {
  if (!auth.get())
    return util::fail(kNotSignedIn);
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error)
    return util::fail("无法读取所选文件");
  if (!std::filesystem::is_regular_file(status))
    return util::fail("请选择照片或视频文件");
  const auto name = path.filename();
  if (name.empty() || !util::is_valid_utf8(name.string()))
    return util::fail("文件名无效");
  const Attachment* attachment = attachment_for(name);
  if (attachment == nullptr)
    return util::fail("不支持的照片或视频格式");
  const auto size = std::filesystem::file_size(path, error);
  if (error)
    return util::fail("无法读取所选文件");
  const bool image = attachment->kind == "image";
  if (size > (image ? kImageLimit : kVideoLimit))
    return util::fail(image ? "照片不能超过 10MB" : "视频不能超过 100MB");
  if (!std::ifstream(path, std::ios::binary))
    return util::fail("无法读取所选文件");

  auto session = open_session(auth, options);
  if (!session)
    return std::move(session).take_error();
  http::MultipartPart part;
  part.name = "pics";
  part.file_name = name.string();
  part.content_type = std::string(attachment->content_type);
  part.file = path;
  auto request = http::Request::post_multipart(base_url() + "/api/upload/media", {part});
  request.bearer(session->token);
  auto response = session->client.send(std::move(request));
  if (!response)
    return util::fail("照片或视频上传失败，请检查网络");
  auto body = response->read_all();
  if (!body)
    return util::fail("上传服务返回格式异常");
  auto answer = parse_json(*body);
  if (!answer)
    return util::fail("上传服务返回格式异常");
  if (response->is_success() && is_success_status(*answer)) {
    const auto url = string_at(*answer, "/data/url");
    if (!url)
      return util::fail("上传结果缺少文件地址");
    return UploadedMedia{*url, std::string(attachment->kind), name.string()};
  }
  return util::fail(string_member(*answer, "msg").value_or("照片或视频上传失败"));
}

util::Result<std::string> persist_typing_care_message(AuthState& auth,
                                                      const std::string& conversation_id,
                                                      const std::string& content,
                                                      const std::string& trigger_id,
                                                      const ConversationOptions& options) {
  auto session = open_session(auth, options);
  if (!session)
    return std::move(session).take_error();
  if (util::is_blank(conversation_id))
    return util::fail(kNoConversation);
  auto answer = json_call<json>(
      *session,
      http::Request::post_json(base_url() + "/api/chat/conversations/" +
                                   encode_path_segment(conversation_id) + "/typing-care",
                               {{"content", content}, {"trigger_id", trigger_id}}),
      {"无法保存键盘关怀消息", "保存键盘关怀消息失败：", "键盘关怀消息返回格式错误"});
  if (!answer)
    return std::move(answer).take_error();
  if (is_success_status(*answer)) {
    const auto saved = string_at(*answer, "/data/content");
    if (!saved)
      return util::fail("键盘关怀消息内容缺失");
    return *saved;
  }
  return util::fail(string_member(*answer, "msg").value_or("键盘关怀消息保存失败"));
}

}  // namespace purrlo::cloud
