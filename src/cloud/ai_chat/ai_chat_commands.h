#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "bridge/command.h"
#include "platform/toolkit.h"

namespace purrlo::cloud {

class AuthState;
class AiChatState;

// start_pet_ai and cancel_pet_ai (quick: the answer streams on a thread of its own as events),
// and the conversation, upload and typing-care commands, which wait on the network on workers.
std::vector<bridge::CommandRow> ai_chat_commands(platform::Toolkit& toolkit,
                                                 std::shared_ptr<AuthState> auth,
                                                 std::shared_ptr<AiChatState> ai_chat);

// The events chat requests send.
std::span<const std::string_view> ai_chat_events();

}  // namespace purrlo::cloud
