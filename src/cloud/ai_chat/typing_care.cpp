#include "cloud/ai_chat/typing_care.h"

#include <nlohmann/json.hpp>

#include "cloud/ai_chat/chat_session.h"
#include "cloud/endpoints.h"
#include "cloud/envelope.h"
#include "util/utf8.h"

namespace purrlo::cloud {

using nlohmann::json;

util::Result<std::string> persist_typing_care_message(AuthState& auth,
                                                      const std::string& conversation_id,
                                                      const std::string& content,
                                                      const std::string& trigger_id,
                                                      const ConversationOptions& options) {
  auto session = open_chat_session(auth, options);
  if (!session)
    return std::move(session).take_error();
  if (util::is_blank(conversation_id))
    return util::fail(kNoConversation);
  auto answer = json_call<json>(
      *session,
      http::Request::post_json(base_url() + "/api/chat/conversations/" +
                                   encode_path_segment(conversation_id) + "/typing-care",
                               {{"content", content}, {"trigger_id", trigger_id}}),
      "无法保存键盘关怀消息", "保存键盘关怀消息失败：", "键盘关怀消息返回格式错误");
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
