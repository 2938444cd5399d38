#include "cloud/ai_chat/chat_session.h"

#include "cloud/auth_state/auth_state.h"
#include "util/utf8.h"

namespace purrlo::cloud {

util::Result<ChatSession> open_chat_session(AuthState& auth, const ConversationOptions& options) {
  const auto token = auth.get();
  if (!token)
    return util::fail(kNotSignedIn);
  return ChatSession{std::string(util::trim_white_space(*token)), options.client};
}

}  // namespace purrlo::cloud
