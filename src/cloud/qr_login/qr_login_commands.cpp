#include "cloud/qr_login/qr_login_commands.h"

#include "bridge/bind.h"
#include "cloud/auth_state/auth_state.h"
#include "cloud/qr_login/qr_login.h"

namespace purrlo::cloud {

namespace {

// Workers hold their own handle, so a call still running at quit finds the state alive.
struct Context {
  std::shared_ptr<AuthState> auth;
};

util::Result<LoginSession> start(const Context& context) {
  return start_qr_login(*context.auth);
}

util::Result<ExchangeResult> poll(const Context& context, std::string session_id,
                                  std::string poll_token) {
  return poll_qr_login(*context.auth, session_id, poll_token);
}

util::Result<DesktopUser> current_user(const Context& context) {
  return current_desktop_user(*context.auth);
}

util::Status logout(const Context& context) {
  return logout_desktop(*context.auth);
}

}  // namespace

std::vector<bridge::CommandRow> qr_login_commands(std::shared_ptr<AuthState> auth) {
  using bridge::command;
  using bridge::RunsOn;
  const Context context{std::move(auth)};
  return {
      command<&start>("start_qr_login", RunsOn::Worker, context),
      command<&poll>("poll_qr_login", RunsOn::Worker, context, "sessionId", "pollToken"),
      command<&current_user>("current_desktop_user", RunsOn::Worker, context),
      command<&logout>("logout_desktop", RunsOn::Worker, context),
  };
}

}  // namespace purrlo::cloud
