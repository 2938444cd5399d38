#include "cloud/ai_chat/ai_chat_commands.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "bridge/bind.h"
#include "cloud/ai_chat/ai_chat.h"
#include "cloud/ai_chat/ai_chat_state.h"
#include "cloud/ai_chat/chat_media_upload.h"
#include "cloud/ai_chat/conversations.h"
#include "cloud/ai_chat/typing_care.h"
#include "cloud/auth_state/auth_state.h"

namespace purrlo::cloud {

namespace {

constexpr std::array<std::string_view, 4> kEvents{kAiChatDelta, kAiChatDone, kAiChatError,
                                                  kAiChatEvidence};

// Request threads and workers hold their own handles, so one still running at quit finds the
// states alive.
struct Context {
  std::shared_ptr<AuthState> auth;
  std::shared_ptr<AiChatState> ai_chat;
  ChatEventSink sink;
};

util::Status start(const Context& context, std::string request_id, std::string question,
                   std::string conversation_id, std::string desktop_context,
                   std::optional<std::string> media_url, std::optional<std::string> media_type) {
  return start_pet_ai(
      *context.auth, context.ai_chat, context.sink,
      ChatQuestion{std::move(request_id), std::move(question), std::move(conversation_id),
                   std::move(desktop_context), media_url.value_or(""), media_type.value_or("")});
}

void cancel(const Context& context, std::string request_id) {
  cancel_pet_ai(*context.ai_chat, request_id);
}

util::Result<std::vector<PetConversation>> list(const Context& context) {
  return list_pet_conversations(*context.auth);
}

util::Result<std::vector<ChatMessage>> load(const Context& context, std::string conversation_id) {
  return load_pet_conversation(*context.auth, conversation_id);
}

util::Result<UploadedMedia> upload(const Context& context, std::string path) {
  return upload_chat_media(*context.auth, std::filesystem::path(path));
}

util::Result<std::string> persist_typing_care(const Context& context, std::string conversation_id,
                                              std::string content, std::string trigger_id) {
  return persist_typing_care_message(*context.auth, conversation_id, content, trigger_id);
}

}  // namespace

std::vector<bridge::CommandRow> ai_chat_commands(platform::Toolkit& toolkit,
                                                 std::shared_ptr<AuthState> auth,
                                                 std::shared_ptr<AiChatState> ai_chat) {
  using bridge::command;
  using bridge::RunsOn;
  const Context context{std::move(auth), std::move(ai_chat),
                        [&toolkit](std::string_view event, const std::string& payload) {
                          toolkit.emit(event, payload);
                        }};
  return {
      command<&start>("start_pet_ai", RunsOn::Main, context, "requestId", "question",
                      "conversationId", "desktopContext", "mediaUrl", "mediaType"),
      command<&cancel>("cancel_pet_ai", RunsOn::Main, context, "requestId"),
      command<&list>("list_pet_conversations", RunsOn::Worker, context),
      command<&load>("load_pet_conversation", RunsOn::Worker, context, "conversationId"),
      command<&upload>("upload_chat_media", RunsOn::Worker, context, "path"),
      command<&persist_typing_care>("persist_typing_care_message", RunsOn::Worker, context,
                                    "conversationId", "content", "triggerId"),
  };
}

std::span<const std::string_view> ai_chat_events() {
  return kEvents;
}

}  // namespace purrlo::cloud
