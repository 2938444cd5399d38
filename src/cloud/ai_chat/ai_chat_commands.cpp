#include "cloud/ai_chat/ai_chat_commands.h"

#include <array>
#include <optional>
#include <string>

#include "bridge/bind.h"
#include "cloud/ai_chat/ai_chat.h"
#include "cloud/ai_chat/ai_chat_state.h"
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
  };
}

std::span<const std::string_view> ai_chat_events() {
  return kEvents;
}

}  // namespace purrlo::cloud
