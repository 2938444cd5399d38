#include "app/secondary_windows.h"

#include <algorithm>

#include "app/build_settings.h"
#include "app/startup.h"
#include "bridge/bind.h"
#include "cloud/auth_state/auth_state.h"
#include "cloud/endpoints.h"

namespace purrlo::app {

namespace {

platform::WindowDefinition secondary_window(std::string label, std::string_view title_suffix,
                                            std::string page, platform::Size size,
                                            platform::Size min_size) {
  platform::WindowDefinition definition;
  definition.label = std::move(label);
  definition.title = std::string(build_settings().product_name) + " · " + std::string(title_suffix);
  definition.page = std::move(page);
  definition.size = size;
  definition.min_size = min_size;
  definition.visible = true;
  definition.focus = true;
  return definition;
}

// A re-created chat or live window keeps the rule of the start-up ones: closing only hides.
util::Status create_hidden_on_close(platform::Toolkit& toolkit,
                                    const platform::WindowDefinition& definition) {
  if (auto created = toolkit.create_window(definition); !created)
    return created;
  toolkit.set_window_handlers(
      definition.label, {.moved = nullptr, .close_requested = [&toolkit, label = definition.label] {
                           (void)toolkit.hide(label);
                           return false;
                         }});
  return {};
}

struct Context {
  platform::Toolkit& toolkit;
  std::shared_ptr<cloud::AuthState> auth;
};

util::Status chat(const Context& context) {
  return open_pet_chat_window(context.toolkit, *context.auth);
}

util::Status live(const Context& context) {
  return open_live_window(context.toolkit, *context.auth);
}

util::Status event_video(const Context& context, std::string url) {
  return open_event_video_window(context.toolkit, url);
}

}  // namespace

util::Status open_pet_chat_window(platform::Toolkit& toolkit, const cloud::AuthState& auth) {
  if (!auth.get())
    return util::fail(kSignInFirstMessage);
  if (!toolkit.has_window(kChatWindow))
    return create_hidden_on_close(
        toolkit, secondary_window(kChatWindow, "问问宠物", "chat.html", {430, 620}, {360, 480}));
  if (auto shown = toolkit.show(kChatWindow); !shown)
    return shown;
  if (auto restored = toolkit.unminimize(kChatWindow); !restored)
    return restored;
  if (auto focused = toolkit.focus(kChatWindow); !focused)
    return focused;
  toolkit.emit(kPetChatRefreshEvent, "null");
  return {};
}

util::Status open_live_window(platform::Toolkit& toolkit, const cloud::AuthState& auth) {
  if (!auth.get())
    return util::fail(kSignInFirstMessage);
  if (!toolkit.has_window(kLiveWindow))
    return create_hidden_on_close(
        toolkit, secondary_window(kLiveWindow, "看看宠物", "live.html", {620, 480}, {480, 380}));
  if (auto shown = toolkit.show(kLiveWindow); !shown)
    return shown;
  return toolkit.focus(kLiveWindow);
}

util::Status open_event_video_window(platform::Toolkit& toolkit, const std::string& url) {
  // The web view reads "\\", blanks and control characters by the URL standard, the client's
  // parser does not: an address the two could read as different hosts is no valid address.
  const bool ambiguous = std::ranges::any_of(
      url, [](char c) { return c == '\\' || static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; });
  auto parts = cloud::parse_absolute_url(url);
  if (ambiguous || !parts)
    return util::fail(kInvalidVideoAddressMessage);
  // Hosts are compared by name: a test build's media stand-in may carry a port.
  const std::string media_host = cloud::media_host_name();
  if (parts->scheme != "https" || media_host.empty() || parts->host != media_host)
    return util::fail(kUntrustedVideoSourceMessage);
  if (toolkit.has_window(kEventVideoWindow)) {
    if (auto navigated = toolkit.navigate(kEventVideoWindow, url); !navigated)
      return navigated;
    if (auto shown = toolkit.show(kEventVideoWindow); !shown)
      return shown;
    return toolkit.focus(kEventVideoWindow);
  }
  auto definition = secondary_window(kEventVideoWindow, "事件视频", url, {800, 520}, {480, 320});
  definition.external = true;
  return toolkit.create_window(definition);
}

std::vector<bridge::CommandRow> secondary_window_commands(platform::Toolkit& toolkit,
                                                          std::shared_ptr<cloud::AuthState> auth) {
  using bridge::command;
  using bridge::RunsOn;
  const Context context{toolkit, std::move(auth)};
  return {
      command<&chat>("open_pet_chat_window", RunsOn::Main, context),
      command<&live>("open_live_window", RunsOn::Main, context),
      command<&event_video>("open_event_video_window", RunsOn::Main, context, "url"),
  };
}

}  // namespace purrlo::app
