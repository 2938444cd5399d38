/*
 * Signs the desktop in by QR code and reports who is signed in. start_qr_login opens a session
 * with the service, and poll_qr_login is then called with that session's id and poll token until
 * it answers "authorized" and stores the token it was given. current_desktop_user uses the stored
 * token to fetch the profile, and clears it when the service rejects it. The two login calls go
 * through request_with_retry, while the profile request is made once. Nothing is kept here between
 * calls: the device id and token come from AuthState.
 */
#include "cloud/qr_login/qr_login.h"

#include <chrono>
#include <functional>
#include <thread>

#include "cloud/auth_state/auth_state.h"
#include "cloud/endpoints.h"
#include "cloud/envelope.h"
#include "cloud/service_call.h"
#include "util/utf8.h"

namespace purrlo::cloud {

namespace {

constexpr int kLoginAttempts = 3;
// Multiplied by the number of attempts made: 350 ms before the second and 700 ms before the third,
// 1050 ms of pauses at most.
constexpr std::chrono::milliseconds kRetryStep{350};
constexpr const char* kDefaultNickname = "Kittora用户";

// Each field is required. The first one that cannot be read fails the whole answer, which
// request_with_retry then counts as a failed attempt.
util::Result<LoginSession> read_login_session(const nlohmann::json& data) {
  if (!data.is_object())
    return util::fail("expected an object");
  LoginSession session;
  // Pairs each JSON key with the member it fills, so all five strings go through the same check.
  for (auto [name, target] : {std::pair{"session_id", &session.session_id},
                              {"poll_token", &session.poll_token},
                              {"display_code", &session.display_code},
                              {"device_name", &session.device_name},
                              {"qr_content", &session.qr_content}}) {
    auto value = required_string(data, name);
    if (!value)
      return std::move(value).take_error();
    *target = std::move(*value);
  }
  auto expires_at = required_integer(data, "expires_at");
  if (!expires_at)
    return std::move(expires_at).take_error();
  session.expires_at = *expires_at;
  return session;
}

// The optionals keep an absent name or picture apart from a given one; current_desktop_user
// chooses the substitutes.
struct UserData {
  std::string uid;
  std::optional<std::string> nickname;
  std::optional<std::string> avatar;
  bool is_vip = false;
};

// Only uid has to be present. An error from any of the readers still fails the whole profile.
util::Result<UserData> read_user_data(const nlohmann::json& data) {
  if (!data.is_object())
    return util::fail("expected an object");
  UserData user;
  auto uid = required_string(data, "uid");
  if (!uid)
    return std::move(uid).take_error();
  user.uid = std::move(*uid);
  auto nickname = optional_string(data, "nickname");
  if (!nickname)
    return std::move(nickname).take_error();
  user.nickname = std::move(*nickname);
  auto avatar = optional_string(data, "avatar");
  if (!avatar)
    return std::move(avatar).take_error();
  user.avatar = std::move(*avatar);
  auto vip = optional_boolean(data, "is_vip");
  if (!vip)
    return std::move(vip).take_error();
  user.is_vip = vip->value_or(false);
  return user;
}

// Up to three attempts, 350 ms times the attempts made so far between them. The first answer that
// reads as expected ends the loop, whatever its own status says.
template <class Answer>
util::Result<Answer> request_with_retry(
    const http::ClientSettings& client, const http::Request& request,
    const std::function<util::Result<Answer>(std::string_view body)>& read_answer) {
  // Overwritten by each failed attempt, so the final message names only the last reason.
  std::string last_failure;
  for (int attempt = 0; attempt < kLoginAttempts; ++attempt) {
    if (attempt > 0)
      std::this_thread::sleep_for(kRetryStep * attempt);
    // The unreachable text is the bare reason because the message after the loop puts its own
    // prefix in front.
    auto reply = call_service({.client = client,
                               .request = request,
                               .texts = {.unreachable = "{reason}",
                                         .bad_status = "login service unavailable (HTTP {status})",
                                         .unreadable = "cannot read login response: {reason}"}});
    if (!reply) {
      last_failure = reply.error();
      continue;
    }
    auto answer = read_answer(reply->body);
    if (!answer) {
      last_failure = "invalid login response: " + answer.error();
      continue;
    }
    return answer;
  }
  return util::fail("cannot connect to login service: " + last_failure);
}

DesktopUser signed_out_user() {
  return DesktopUser{};
}

// The service no longer accepts `sent_token`: sign out only if that is still the token in use.
util::Result<DesktopUser> token_rejected(AuthState& auth, const std::string& sent_token) {
  // A failed clear and a token that has since changed both end in the error, so a newer sign-in is
  // not reported as signed out.
  auto cleared = auth.clear_if_matches(sent_token);
  if (cleared && *cleared)
    return signed_out_user();
  return util::fail("登录状态已更新，正在重试");
}

}  // namespace

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// members in the output.
void to_json(nlohmann::ordered_json& json, const LoginSession& session) {
  json = nlohmann::ordered_json::object();
  json["session_id"] = session.session_id;
  json["poll_token"] = session.poll_token;
  json["display_code"] = session.display_code;
  json["device_name"] = session.device_name;
  json["expires_at"] = session.expires_at;
  json["qr_content"] = session.qr_content;
}

void to_json(nlohmann::ordered_json& json, const ExchangeResult& result) {
  json = nlohmann::ordered_json::object();
  json["status"] = result.status;
  // An absent value is written as null, not left out, so the reader finds all three keys each
  // time.
  json["expires_time"] =
      result.expires_time ? nlohmann::ordered_json(*result.expires_time) : nullptr;
  json["uid"] = result.uid ? nlohmann::ordered_json(*result.uid) : nullptr;
}

void to_json(nlohmann::ordered_json& json, const DesktopUser& user) {
  json = nlohmann::ordered_json::object();
  json["logged_in"] = user.logged_in;
  json["uid"] = user.uid;
  json["nickname"] = user.nickname;
  json["avatar"] = user.avatar;
  json["vip"] = user.vip;
}

util::Result<LoginSession> start_qr_login(AuthState& auth, const QrLoginOptions& options) {
  // poll_qr_login asks for the device id in the same way and sends it again with the poll token.
  auto device = auth.device_id();
  if (!device)
    return std::move(device).take_error();
  const auto request = http::Request::post_json(
      base_url() + "/api/desktop-login/sessions",
      {{"device_id", *device}, {"device_name", kDeviceName}, {"platform", "macos"}});
  const DataReader<LoginSession> reader = read_login_session;
  auto envelope = request_with_retry<StrictEnvelope<LoginSession>>(
      options.client, request,
      [&](std::string_view body) { return read_strict_envelope(body, reader); });
  if (!envelope)
    return std::move(envelope).take_error();
  // A readable refusal was not retried; the service's own message becomes the error.
  if (envelope->status != kEnvelopeSuccess)
    return util::fail(envelope->msg);
  return std::move(envelope->data);
}

util::Result<ExchangeResult> poll_qr_login(AuthState& auth, const std::string& session_id,
                                           const std::string& poll_token,
                                           const QrLoginOptions& options) {
  auto device = auth.device_id();
  if (!device)
    return std::move(device).take_error();
  // The session id is encoded because it becomes one segment of the path; the poll token travels
  // in the body.
  const auto request = http::Request::post_json(
      base_url() + "/api/desktop-login/sessions/" + encode_path_segment(session_id) + "/exchange",
      {{"device_id", *device}, {"poll_token", poll_token}});
  // Any text that parses as JSON ends the retries here. Its shape is checked below, so an
  // unexpected one fails this poll at once.
  auto answer = request_with_retry<nlohmann::json>(options.client, request, parse_json);
  if (!answer)
    return std::move(answer).take_error();

  if (!is_success_status(*answer))
    return util::fail(string_member(*answer, "msg").value_or("登录服务暂时不可用"));
  // Data that is null or not an object is treated like absent data.
  const auto data = answer->is_object() ? answer->find("data") : answer->end();
  if (data == answer->end() || !data->is_object())
    return util::fail("登录服务响应缺少数据");

  ExchangeResult result;
  // An answer without a status reads as "pending", so it is not taken for an authorization.
  result.status = string_member(*data, "status").value_or("pending");
  if (result.status == "authorized") {
    const auto token = string_member(*data, "token");
    if (!token)
      return util::fail("登录授权缺少令牌");
    // Stored before the result goes back, so "authorized" is reported only once the token has been
    // saved. The result itself does not carry the token.
    if (auto saved = auth.save(*token); !saved)
      return std::move(saved).take_error();
  }
  // "expires_at" stands in only when "expires_time" is missing altogether, not when it is null.
  result.expires_time = data->contains("expires_time") ? integer_member(*data, "expires_time")
                                                       : integer_member(*data, "expires_at");
  result.uid = string_member(*data, "uid");
  return result;
}

util::Result<DesktopUser> current_desktop_user(AuthState& auth, const QrLoginOptions& options) {
  const auto token = auth.get();
  // Without a token the user is signed out by definition, and no request is made.
  if (!token)
    return signed_out_user();
  // Asks for replies of any status, 401 included, because the rejection is handled below and needs
  // the token that was sent.
  auto reply = call_service({.client = options.client,
                             .request = http::Request::get(base_url() + "/api/user").bearer(*token),
                             .texts = {.unreachable = "登录状态验证失败：{reason}",
                                       .bad_status = "",
                                       .unreadable = "登录状态响应无效：{reason}"},
                             .unauthorized = Unauthorized::Answer,
                             .read_any_status = true});
  if (!reply)
    return std::move(reply).take_error();
  // A rejected token shows in one of two ways: as HTTP status 401 or as the envelope status tested
  // further down. Other HTTP statuses are not examined here; the envelope decides.
  if (reply->status == 401)
    return token_rejected(auth, *token);
  const std::string& body = reply->body;

  // A rejection carries no profile, so its payload is not held against it: otherwise a service
  // that sends null data with 110002 would leave a dead token signed in for ever.
  auto members = read_strict_envelope_members(body);
  // Members that cannot be read are no error yet; the full read below deals with the body.
  if (members && members->status == kEnvelopeTokenInvalid)
    return token_rejected(auth, *token);
  const DataReader<UserData> reader = read_user_data;
  // Reads the same body again, this time with the profile, now that a rejection is ruled out.
  auto envelope = read_strict_envelope(body, reader);
  if (!envelope)
    return util::fail("登录状态响应无效：" + envelope.error());
  if (envelope->status != kEnvelopeSuccess) {
    // The service's message is used only when it has visible text, so the user does not get an
    // empty error.
    if (!util::is_blank(envelope->msg))
      return util::fail(envelope->msg);
    return util::fail("用户资料服务暂时不可用");
  }
  const UserData& data = envelope->data;
  DesktopUser user;
  user.logged_in = true;
  user.uid = data.uid;
  // A nickname of blanks counts as none and gets the default name; an absent avatar becomes an
  // empty string below.
  user.nickname =
      data.nickname && !util::is_blank(*data.nickname) ? *data.nickname : kDefaultNickname;
  user.avatar = data.avatar.value_or("");
  user.vip = data.is_vip;
  return user;
}

// Passes on the outcome of AuthState, so a failed sign-out reaches the caller.
util::Status logout_desktop(AuthState& auth) {
  return auth.sign_out();
}

}  // namespace purrlo::cloud
