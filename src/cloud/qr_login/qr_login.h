#pragma once

// Signing in by QR code: a login session from the AI service, polled until the phone app has
// authorised it; the signed-in user's profile; signing out.

#include <cstdint>
#include <optional>
#include <string>

#include "cloud/http.h"
#include "util/result.h"

namespace purrlo::cloud {

class AuthState;

inline constexpr const char* kDeviceName = "Purrlo桌面宠物";

struct LoginSession {
  std::string session_id;
  std::string poll_token;
  std::string display_code;
  std::string device_name;
  std::int64_t expires_at = 0;
  std::string qr_content;
  friend bool operator==(const LoginSession&, const LoginSession&) = default;
};

struct ExchangeResult {
  std::string status;
  std::optional<std::int64_t> expires_time;
  std::optional<std::string> uid;
  friend bool operator==(const ExchangeResult&, const ExchangeResult&) = default;
};

struct DesktopUser {
  bool logged_in = false;
  std::string uid;
  std::string nickname;
  std::string avatar;
  bool vip = false;
  friend bool operator==(const DesktopUser&, const DesktopUser&) = default;
};

// The pages' JSON for each record, members in the order the pages know them.
void to_json(nlohmann::ordered_json& json, const LoginSession& session);
void to_json(nlohmann::ordered_json& json, const ExchangeResult& result);
void to_json(nlohmann::ordered_json& json, const DesktopUser& user);

// Tests shorten the client's limits; the commands use the login client.
struct QrLoginOptions {
  http::ClientSettings client = http::login_client_settings();
};

util::Result<LoginSession> start_qr_login(AuthState& auth, const QrLoginOptions& options = {});
util::Result<ExchangeResult> poll_qr_login(AuthState& auth, const std::string& session_id,
                                           const std::string& poll_token,
                                           const QrLoginOptions& options = {});
util::Result<DesktopUser> current_desktop_user(AuthState& auth, const QrLoginOptions& options = {});
util::Status logout_desktop(AuthState& auth);

}  // namespace purrlo::cloud
