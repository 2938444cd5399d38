#pragma once

// The chat, live and event-video windows: brought forward on request, created again if gone.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command.h"
#include "platform/toolkit.h"
#include "util/result.h"

namespace purrlo::cloud {
class AuthState;
}

namespace purrlo::app {

inline constexpr const char* kEventVideoWindow = "event-video";
inline constexpr std::string_view kPetChatRefreshEvent = "pet-chat-refresh";
inline constexpr const char* kSignInFirstMessage = "请先扫码登录";
inline constexpr const char* kInvalidVideoAddressMessage = "视频地址无效";
inline constexpr const char* kUntrustedVideoSourceMessage = "视频来源不受信任";

util::Status open_pet_chat_window(platform::Toolkit& toolkit, const cloud::AuthState& auth);
util::Status open_live_window(platform::Toolkit& toolkit, const cloud::AuthState& auth);
// Only https addresses on the media host; the window loads the address itself, without the bridge,
// and goes away when closed.
util::Status open_event_video_window(platform::Toolkit& toolkit, const std::string& url);

std::vector<bridge::CommandRow> secondary_window_commands(platform::Toolkit& toolkit,
                                                          std::shared_ptr<cloud::AuthState> auth);

}  // namespace purrlo::app
