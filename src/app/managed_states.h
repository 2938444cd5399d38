#pragma once

#include <memory>

namespace purrlo::cloud {
class AuthState;
class AiChatState;
}  // namespace purrlo::cloud
namespace purrlo::desktop {
class DockState;
}

namespace purrlo::app {

// The process-wide states commands receive. Copies share the same cells; background threads keep
// their own copy of the handle.
struct ManagedStates {
  std::shared_ptr<cloud::AuthState> auth;
  std::shared_ptr<desktop::DockState> dock;
  std::shared_ptr<cloud::AiChatState> ai_chat;

  static ManagedStates create_empty();
};

}  // namespace purrlo::app
