#pragma once

// What the conversation calls share: the signed-in user's token and the call that reads a JSON
// answer. Includes nlohmann/json: include it from the cloud modules' sources only.

#include <nlohmann/json.hpp>

#include <string>
#include <type_traits>

#include "cloud/ai_chat/conversations.h"
#include "cloud/envelope.h"
#include "cloud/http.h"
#include "cloud/service_call.h"
#include "util/json_text.h"
#include "util/result.h"

namespace purrlo::cloud {

class AuthState;

inline constexpr const char* kNotSignedIn = "请先扫码登录";
inline constexpr const char* kNoConversation = "请先选择要对话的宠物";

// The signed-in user's token, trimmed, and the options' client limits.
struct ChatSession {
  std::string token;
  http::ClientSettings client;
};

util::Result<ChatSession> open_chat_session(AuthState& auth, const ConversationOptions& options);

// Sends a request with the user's token and reads a JSON answer from a 2xx response. A missing
// answer, an error status and an unreadable body each fail with their own text.
template <class Json>
util::Result<Json> json_call(const ChatSession& session, http::Request request,
                             const char* unreachable, const char* status_prefix,
                             const char* malformed) {
  request.bearer(session.token);
  auto answer = call_service({.client = session.client,
                              .request = std::move(request),
                              .texts = {.unreachable = unreachable,
                                        .bad_status = std::string(status_prefix) + "{status_error}",
                                        .unreadable = malformed}});
  if (!answer)
    return std::move(answer).take_error();
  // Refused past the nesting limit like any other malformed answer.
  Json parsed;
  if constexpr (std::is_same_v<Json, nlohmann::ordered_json>)
    parsed = util::parse_outside_ordered_json(answer->body);
  else
    parsed = util::parse_outside_json(answer->body);
  if (parsed.is_discarded())
    return util::fail(malformed);
  return parsed;
}

}  // namespace purrlo::cloud
