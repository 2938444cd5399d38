#include "app/managed_states.h"

#include "cloud/ai_chat/ai_chat_state.h"
#include "cloud/auth_state/auth_state.h"
#include "desktop/dock_state.h"

namespace purrlo::app {

ManagedStates ManagedStates::create_empty() {
  return ManagedStates{std::make_shared<cloud::AuthState>(), std::make_shared<desktop::DockState>(),
                       std::make_shared<cloud::AiChatState>()};
}

}  // namespace purrlo::app
