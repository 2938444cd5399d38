#pragma once

// The caring note the pet shows after the user has been typing hard, saved into the conversation
// so it stays in the history.

#include <string>

#include "cloud/ai_chat/conversations.h"
#include "util/result.h"

namespace purrlo::cloud {

class AuthState;

// Answers the text the pet will show, as the service saved it.
util::Result<std::string> persist_typing_care_message(AuthState& auth,
                                                      const std::string& conversation_id,
                                                      const std::string& content,
                                                      const std::string& trigger_id,
                                                      const ConversationOptions& options = {});

}  // namespace purrlo::cloud
