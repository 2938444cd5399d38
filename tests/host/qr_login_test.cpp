#include "cloud/qr_login/qr_login.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "bridge/answer_json.h"
#include "cloud/auth_state/auth_state.h"
#include "cloud/endpoints.h"
#include "bridge/command.h"
#include "app/command_rows.h"
#include "bridge/dispatcher.h"
#include "pet_window/motion_queue.h"
#include "bridge/worker_pool.h"
#include "login_tokens.h"
#include "loopback_servers.h"
#include "platform/fake/fake_toolkit.h"
#include "util/files.h"

namespace purrlo::cloud {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::FakeHttpServer;
using testing_support::ScopedEnvironment;
using testing_support::TemporaryDirectory;
using testing_support::token_for;

const json kSessionData{{"session_id", "s-1"},      {"poll_token", "p-1"},
                        {"display_code", "AB12"},   {"device_name", "Purrlo桌面宠物"},
                        {"expires_at", 1700000000}, {"qr_content", "purrlo://login?s=s-1"}};

json envelope(json status, json msg, json data) {
  return {{"status", std::move(status)}, {"msg", std::move(msg)}, {"data", std::move(data)}};
}

class QrLoginTest : public testing::Test {
 protected:
  FakeHttpServer server;
  ScopedEnvironment base{kAiServerUrlVariable, server.origin() + "/"};
  TemporaryDirectory directory;
  AuthState auth;
  std::atomic<int> requests{0};
  std::mutex seen_lock;
  std::vector<std::string> seen_bodies;
  std::vector<std::string> seen_paths;
  std::vector<std::string> seen_authorizations;

  void SetUp() override { auth.set_storage_dir(directory.path()); }

  // Answers every request on `path` from `answers` in turn (the last one repeats).
  void answer(const std::string& method, const std::string& path,
              std::vector<std::pair<int, std::string>> answers) {
    auto handler = [this, answers](const httplib::Request& request, httplib::Response& response) {
      const int index = requests++;
      {
        std::lock_guard lock(seen_lock);
        seen_bodies.push_back(request.body);
        seen_paths.push_back(request.path);
        seen_authorizations.push_back(request.has_header("Authorization")
                                          ? request.get_header_value("Authorization")
                                          : "<none>");
      }
      const auto& [status, body] = answers[std::min<std::size_t>(index, answers.size() - 1)];
      response.status = status;
      response.set_content(body, "application/json");
    };
    if (method == "POST")
      server.server.Post(path, handler);
    else
      server.server.Get(path, handler);
  }

  std::string device() { return auth.device_id().value(); }

  void sign_in() { ASSERT_TRUE(auth.save(token_for(device())).ok()); }
};

TEST_F(QrLoginTest, start_posts_this_device_and_answers_the_session) {
  answer("POST", "/api/desktop-login/sessions", {{200, envelope(200, "ok", kSessionData).dump()}});
  auto session = start_qr_login(auth);
  ASSERT_TRUE(session.ok()) << session.error();
  EXPECT_EQ(*session, (LoginSession{"s-1", "p-1", "AB12", "Purrlo桌面宠物", 1700000000,
                                    "purrlo://login?s=s-1"}));
  EXPECT_EQ(bridge::answer_json(*session),
            R"({"session_id":"s-1","poll_token":"p-1","display_code":"AB12",)"
            R"("device_name":"Purrlo桌面宠物","expires_at":1700000000,)"
            R"("qr_content":"purrlo://login?s=s-1"})");
  ASSERT_EQ(seen_bodies.size(), 1u);
  EXPECT_EQ(seen_bodies[0], R"({"device_id":")" + device() +
                                R"(","device_name":"Purrlo桌面宠物","platform":"macos"})");
  EXPECT_EQ(seen_authorizations[0], "<none>");
}

TEST_F(QrLoginTest, three_unavailable_answers_fail_after_the_retry_waits) {
  answer("POST", "/api/desktop-login/sessions", {{503, "busy"}});
  const auto started = std::chrono::steady_clock::now();
  auto session = start_qr_login(auth);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(session.ok());
  EXPECT_EQ(session.error(),
            "cannot connect to login service: login service unavailable (HTTP 503 Service "
            "Unavailable)");
  EXPECT_EQ(requests.load(), 3);
  // 350 ms before the second attempt and 700 ms before the third.
  EXPECT_GE(waited, 1050ms);
}

TEST_F(QrLoginTest, a_later_attempt_that_reads_well_ends_the_retries) {
  answer("POST", "/api/desktop-login/sessions",
         {{502, ""}, {200, "not json"}, {200, envelope(200, "ok", kSessionData).dump()}});
  auto session = start_qr_login(auth);
  ASSERT_TRUE(session.ok()) << session.error();
  EXPECT_EQ(requests.load(), 3);
}

TEST_F(QrLoginTest, start_reads_the_answer_strictly) {
  struct Case {
    const char* name;
    std::string body;
    int attempts;
    std::string message;  // the whole message, or its start when it ends in "…"
  };
  json missing_member = kSessionData;
  missing_member.erase("qr_content");
  json fractional = kSessionData;
  fractional["expires_at"] = 1.5;
  const std::vector<Case> cases{
      {"envelope status 400 with data", envelope(400, "设备已被禁用", kSessionData).dump(), 1,
       "设备已被禁用"},
      {"data null", envelope(200, "ok", nullptr).dump(), 3,
       "cannot connect to login service: invalid login response: data: …"},
      {"a session member missing", envelope(200, "ok", missing_member).dump(), 3,
       "cannot connect to login service: invalid login response: data: missing member "
       "\"qr_content\""},
      {"expires_at a fraction", envelope(200, "ok", fractional).dump(), 3,
       "cannot connect to login service: invalid login response: data: invalid type for "
       "\"expires_at\"…"},
      {"msg missing", json{{"status", 200}, {"data", kSessionData}}.dump(), 3,
       "cannot connect to login service: invalid login response: missing member \"msg\""},
      {"garbage", "<html>", 3, "cannot connect to login service: invalid login response: …"},
  };
  for (const auto& test : cases) {
    FakeHttpServer own;
    ScopedEnvironment environment(kAiServerUrlVariable, own.origin());
    std::atomic<int> attempts{0};
    own.server.Post("/api/desktop-login/sessions",
                    [&](const httplib::Request&, httplib::Response& response) {
                      ++attempts;
                      response.set_content(test.body, "application/json");
                    });
    auto session = start_qr_login(auth);
    ASSERT_FALSE(session.ok()) << test.name;
    if (test.message.ends_with("…")) {
      const std::string start = test.message.substr(0, test.message.size() - 3);
      EXPECT_TRUE(session.error().starts_with(start)) << test.name << ": " << session.error();
    } else {
      EXPECT_EQ(session.error(), test.message) << test.name;
    }
    EXPECT_EQ(attempts.load(), test.attempts) << test.name;
  }
}

TEST_F(QrLoginTest, start_without_a_service_names_the_connection_failure) {
  ScopedEnvironment environment(kAiServerUrlVariable, "http://127.0.0.1:1");
  auto session = start_qr_login(auth);
  ASSERT_FALSE(session.ok());
  EXPECT_TRUE(session.error().starts_with("cannot connect to login service: ")) << session.error();
  EXPECT_NE(session.error().find("127.0.0.1"), std::string::npos) << session.error();
}

TEST_F(QrLoginTest, start_without_storage_fails_with_the_storage_message_then_works) {
  answer("POST", "/api/desktop-login/sessions", {{200, envelope(200, "ok", kSessionData).dump()}});
  AuthState unstored;
  auto first = start_qr_login(unstored);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "认证存储目录未就绪");
  EXPECT_EQ(requests.load(), 0);
  EXPECT_TRUE(start_qr_login(unstored).ok());
}

struct PollCase {
  const char* name;
  json answer;
  std::optional<ExchangeResult> result;
  std::string message;
};

TEST_F(QrLoginTest, poll_reads_the_answer_loosely) {
  const std::vector<PollCase> cases{
      {"empty data", envelope(200, "ok", json::object()), ExchangeResult{"pending", {}, {}}, ""},
      {"bare status and data", json{{"status", 200}, {"data", json::object()}},
       ExchangeResult{"pending", {}, {}}, ""},
      {"scanned", envelope(200, "", {{"status", "scanned"}, {"expires_time", 99}, {"uid", "u"}}),
       ExchangeResult{"scanned", 99, "u"}, ""},
      {"expires_at stands in", envelope(200, "", {{"expires_at", 123}}),
       ExchangeResult{"pending", 123, {}}, ""},
      {"null expires_time is not replaced",
       envelope(200, "", {{"expires_time", nullptr}, {"expires_at", 123}}),
       ExchangeResult{"pending", {}, {}}, ""},
      {"fractional expiry", envelope(200, "", {{"expires_at", 12.5}}),
       ExchangeResult{"pending", {}, {}}, ""},
      {"expiry beyond 64 bits", envelope(200, "", {{"expires_time", 18446744073709551615ull}}),
       ExchangeResult{"pending", {}, {}}, ""},
      {"status not a string, uid a number", envelope(200, "", {{"status", 3}, {"uid", 7}}),
       ExchangeResult{"pending", {}, {}}, ""},
      {"expired", envelope(200, "", {{"status", "expired"}}), ExchangeResult{"expired", {}, {}},
       ""},
      {"failure with msg", envelope(410, "会话已过期", nullptr), std::nullopt, "会话已过期"},
      {"failure without msg", json{{"status", 500}}, std::nullopt, "登录服务暂时不可用"},
      {"status 200 as a fraction", json{{"status", 200.0}, {"data", json::object()}}, std::nullopt,
       "登录服务暂时不可用"},
      {"an array", json::array({1}), std::nullopt, "登录服务暂时不可用"},
      {"data missing", json{{"status", 200}}, std::nullopt, "登录服务响应缺少数据"},
      {"data a list", envelope(200, "", json::array()), std::nullopt, "登录服务响应缺少数据"},
      {"authorized without token", envelope(200, "", {{"status", "authorized"}}), std::nullopt,
       "登录授权缺少令牌"},
      {"authorized for another device",
       envelope(200, "", {{"status", "authorized"}, {"token", token_for("other-device")}}),
       std::nullopt, "登录令牌与本机设备不匹配，请重新扫码"},
  };
  for (const auto& test : cases) {
    FakeHttpServer own;
    ScopedEnvironment environment(kAiServerUrlVariable, own.origin());
    own.server.Post(R"(/api/desktop-login/sessions/s-1/exchange)",
                    [&](const httplib::Request&, httplib::Response& response) {
                      response.set_content(test.answer.dump(), "application/json");
                    });
    auto result = poll_qr_login(auth, "s-1", "p-1");
    if (test.result) {
      ASSERT_TRUE(result.ok()) << test.name << ": " << result.error();
      EXPECT_EQ(*result, *test.result) << test.name;
    } else {
      ASSERT_FALSE(result.ok()) << test.name;
      EXPECT_EQ(result.error(), test.message) << test.name;
    }
    EXPECT_EQ(auth.get(), std::nullopt) << test.name;
  }
}

TEST_F(QrLoginTest, an_authorized_poll_signs_in_and_persists) {
  const std::string token = token_for(device());
  answer(
      "POST", "/api/desktop-login/sessions/s-1/exchange",
      {{200,
        envelope(200, "ok",
                 {{"status", "authorized"}, {"token", token}, {"uid", "u-9"}, {"expires_time", 5}})
            .dump()}});
  auto result = poll_qr_login(auth, "s-1", "p-1");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(bridge::answer_json(*result), R"({"status":"authorized","expires_time":5,"uid":"u-9"})");
  EXPECT_EQ(auth.get(), token);
  EXPECT_EQ(seen_bodies.at(0), R"({"device_id":")" + device() + R"(","poll_token":"p-1"})");
  EXPECT_EQ(seen_authorizations.at(0), "<none>");
  AuthState restarted;
  restarted.set_storage_dir(directory.path());
  restarted.load_saved();
  EXPECT_EQ(restarted.get(), token);
}

TEST_F(QrLoginTest, an_authorized_poll_for_another_device_keeps_the_earlier_sign_in) {
  sign_in();
  const auto earlier = auth.get();
  answer(
      "POST", "/api/desktop-login/sessions/s-1/exchange",
      {{200, envelope(200, "ok", {{"status", "authorized"}, {"token", token_for("x")}}).dump()}});
  auto result = poll_qr_login(auth, "s-1", "p-1");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "登录令牌与本机设备不匹配，请重新扫码");
  EXPECT_EQ(auth.get(), earlier);
}

TEST_F(QrLoginTest, poll_keeps_the_session_id_inside_its_path_segment) {
  std::string request_line;
  std::mutex line_lock;
  testing_support::ScriptedSocketServer raw([&](int socket, const std::string& request) {
    {
      std::lock_guard lock(line_lock);
      request_line = request.substr(0, request.find("\r\n"));
    }
    const std::string body = envelope(200, "ok", json::object()).dump();
    testing_support::ScriptedSocketServer::send_text(
        socket,
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  ScopedEnvironment environment(kAiServerUrlVariable, raw.origin());
  auto result = poll_qr_login(auth, "a/../b?x", "p");
  ASSERT_TRUE(result.ok()) << result.error();
  std::lock_guard lock(line_lock);
  EXPECT_EQ(request_line, "POST /api/desktop-login/sessions/a%2F..%2Fb%3Fx/exchange HTTP/1.1");
}

TEST_F(QrLoginTest, poll_retries_unavailable_answers_too) {
  answer("POST", "/api/desktop-login/sessions/s-1/exchange",
         {{500, "{}"}, {200, envelope(200, "ok", json::object()).dump()}});
  auto result = poll_qr_login(auth, "s-1", "p-1");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(requests.load(), 2);
}

TEST_F(QrLoginTest, current_user_while_signed_out_asks_nobody) {
  answer("GET", "/api/user", {{500, ""}});
  auto user = current_desktop_user(auth);
  ASSERT_TRUE(user.ok());
  EXPECT_EQ(*user, DesktopUser{});
  EXPECT_EQ(bridge::answer_json(*user),
            R"({"logged_in":false,"uid":"","nickname":"","avatar":"","vip":false})");
  EXPECT_EQ(requests.load(), 0);
}

struct UserCase {
  const char* name;
  json data;
  DesktopUser user;
};

TEST_F(QrLoginTest, current_user_reads_the_profile) {
  sign_in();
  const std::vector<UserCase> cases{
      {"full",
       {{"uid", "u1"}, {"nickname", "小橘"}, {"avatar", "/a.png"}, {"is_vip", true}},
       {true, "u1", "小橘", "/a.png", true}},
      {"blank nickname",
       {{"uid", "u1"}, {"nickname", "   "}},
       {true, "u1", "Kittora用户", "", false}},
      {"ideographic blank nickname",
       {{"uid", "u1"}, {"nickname", "\u3000"}},
       {true, "u1", "Kittora用户", "", false}},
      {"nulls",
       {{"uid", "u1"}, {"nickname", nullptr}, {"avatar", nullptr}, {"is_vip", nullptr}},
       {true, "u1", "Kittora用户", "", false}},
  };
  for (const auto& test : cases) {
    FakeHttpServer own;
    ScopedEnvironment environment(kAiServerUrlVariable, own.origin());
    std::string authorization;
    own.server.Get("/api/user", [&](const httplib::Request& request, httplib::Response& response) {
      authorization = request.get_header_value("Authorization");
      response.set_content(envelope(200, "", test.data).dump(), "application/json");
    });
    auto user = current_desktop_user(auth);
    ASSERT_TRUE(user.ok()) << test.name << ": " << user.error();
    EXPECT_EQ(*user, test.user) << test.name;
    EXPECT_EQ(authorization, "Bearer " + *auth.get());
  }
}

TEST_F(QrLoginTest, current_user_sends_the_token_as_stored) {
  // A token with a blank before it still binds (the device id claim is what counts).
  const std::string token = " " + token_for(device());
  ASSERT_TRUE(auth.save(token).ok());
  answer("GET", "/api/user", {{200, envelope(200, "", {{"uid", "u"}}).dump()}});
  ASSERT_TRUE(current_desktop_user(auth).ok());
  EXPECT_EQ(seen_authorizations.at(0), "Bearer  " + token.substr(1));
}

struct UserFailureCase {
  const char* name;
  int http_status;
  std::string body;
  std::string message;  // whole, or a start ending in "…"
  bool signed_out;
};

TEST_F(QrLoginTest, current_user_failures_and_rejections) {
  const std::vector<UserFailureCase> cases{
      {"http 401", 401, "", "", true},
      {"token invalid", 200, envelope(110002, "令牌失效", nullptr).dump(), "", true},
      {"token invalid with http 500", 500, envelope(110002, "", nullptr).dump(), "", true},
      {"token invalid with a profile", 200, envelope(110002, "", {{"uid", "u"}}).dump(), "", true},
      {"other status without a profile", 200, envelope(500, "维护中", nullptr).dump(),
       "登录状态响应无效：data: expected an object", false},
      {"other status with msg", 200, envelope(500, "资料服务维护中", {{"uid", "u"}}).dump(),
       "资料服务维护中", false},
      {"other status blank msg", 200, envelope(500, "  ", {{"uid", "u"}}).dump(),
       "用户资料服务暂时不可用", false},
      {"data without uid", 200, envelope(200, "", json::object()).dump(),
       "登录状态响应无效：data: missing member \"uid\"", false},
      {"vip not a boolean", 200, envelope(200, "", {{"uid", "u"}, {"is_vip", "yes"}}).dump(),
       "登录状态响应无效：data: invalid type for \"is_vip\"…", false},
      {"not json", 502, "<html>bad gateway</html>", "登录状态响应无效：…", false},
  };
  for (const auto& test : cases) {
    sign_in();
    FakeHttpServer own;
    ScopedEnvironment environment(kAiServerUrlVariable, own.origin());
    own.server.Get("/api/user", [&](const httplib::Request&, httplib::Response& response) {
      response.status = test.http_status;
      response.set_content(test.body, "application/json");
    });
    auto user = current_desktop_user(auth);
    if (test.signed_out) {
      ASSERT_TRUE(user.ok()) << test.name << ": " << user.error();
      EXPECT_EQ(*user, DesktopUser{}) << test.name;
      EXPECT_EQ(auth.get(), std::nullopt) << test.name;
      EXPECT_FALSE(std::filesystem::exists(directory.path() / "desktop-auth.json")) << test.name;
      continue;
    }
    ASSERT_FALSE(user.ok()) << test.name;
    if (test.message.ends_with("…"))
      EXPECT_TRUE(user.error().starts_with(test.message.substr(0, test.message.size() - 3)))
          << test.name << ": " << user.error();
    else
      EXPECT_EQ(user.error(), test.message) << test.name;
    EXPECT_TRUE(auth.get().has_value()) << test.name;
  }
}

TEST_F(QrLoginTest, a_rejection_of_a_token_replaced_meanwhile_keeps_the_new_sign_in) {
  sign_in();
  const std::string newer = token_for(device(), "MacOS");
  server.server.Get("/api/user", [&](const httplib::Request&, httplib::Response& response) {
    // The user signs in again while the profile call is on its way.
    EXPECT_TRUE(auth.save(newer).ok());
    response.status = 401;
  });
  auto user = current_desktop_user(auth);
  ASSERT_FALSE(user.ok());
  EXPECT_EQ(user.error(), "登录状态已更新，正在重试");
  EXPECT_EQ(auth.get(), newer);
  EXPECT_TRUE(std::filesystem::exists(directory.path() / "desktop-auth.json"));
}

TEST_F(QrLoginTest, current_user_without_a_service_says_verification_failed) {
  sign_in();
  ScopedEnvironment environment(kAiServerUrlVariable, "http://127.0.0.1:1");
  auto user = current_desktop_user(auth);
  ASSERT_FALSE(user.ok());
  EXPECT_TRUE(user.error().starts_with("登录状态验证失败：")) << user.error();
  EXPECT_TRUE(auth.get().has_value());
}

TEST_F(QrLoginTest, logout_signs_out_without_asking_the_service) {
  EXPECT_TRUE(logout_desktop(auth).ok());
  sign_in();
  const auto device_before = device();
  ASSERT_TRUE(logout_desktop(auth).ok());
  EXPECT_EQ(auth.get(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(directory.path() / "desktop-auth.json"));
  EXPECT_EQ(device(), device_before);
  EXPECT_EQ(requests.load(), 0);
}

// The commands as the pages call them: worker rows that answer with the records' JSON.
class QrLoginCommandTest : public QrLoginTest {
 protected:
  platform::FakeToolkit toolkit;
  pet_window::MotionQueue motions{toolkit};
  bridge::WorkerPool workers;
  app::ManagedStates states = app::ManagedStates::create_empty();
  std::unique_ptr<bridge::Dispatcher> dispatcher;

  void SetUp() override {
    states.auth->set_storage_dir(directory.path());
    dispatcher = std::make_unique<bridge::Dispatcher>(workers, app::command_rows(toolkit, states, motions));
    toolkit.set_invoke_handler([this](platform::Invocation invocation, platform::Reply reply) {
      dispatcher->dispatch(std::move(invocation), std::move(reply));
    });
  }

  std::shared_ptr<platform::FakeToolkit::Answer> call(std::string command, std::string args) {
    auto answer = toolkit.invoke("main", std::move(command), std::move(args));
    for (int waited = 0; waited < 3000 && !answer->answered; ++waited)
      std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(answer->answered);
    return answer;
  }
};

TEST_F(QrLoginCommandTest, the_four_commands_run_on_workers) {
  for (const char* name :
       {"start_qr_login", "poll_qr_login", "current_desktop_user", "logout_desktop"}) {
    const auto table = dispatcher->rows();
    const auto row =
        std::find_if(table.begin(), table.end(),
                     [&](const bridge::CommandRow& definition) { return definition.name == name; });
    ASSERT_NE(row, table.end()) << name;
    EXPECT_EQ(row->runs_on, bridge::RunsOn::Worker) << name;
  }
}

TEST_F(QrLoginCommandTest, a_page_signs_in_and_reads_its_profile) {
  const std::string device = states.auth->device_id().value();
  answer("POST", "/api/desktop-login/sessions", {{200, envelope(200, "ok", kSessionData).dump()}});
  answer("POST", "/api/desktop-login/sessions/s-1/exchange",
         {{200,
           envelope(200, "ok", {{"status", "authorized"}, {"token", token_for(device)}}).dump()}});
  answer("GET", "/api/user",
         {{200, envelope(200, "ok", {{"uid", "u1"}, {"is_vip", true}}).dump()}});

  auto started = call("start_qr_login", "{}");
  ASSERT_TRUE(started->ok) << started->value;
  EXPECT_EQ(json::parse(started->value)["poll_token"], "p-1");
  auto polled = call("poll_qr_login", R"({"sessionId":"s-1","pollToken":"p-1"})");
  ASSERT_TRUE(polled->ok) << polled->value;
  EXPECT_EQ(polled->value, R"({"status":"authorized","expires_time":null,"uid":null})");
  auto user = call("current_desktop_user", "{}");
  ASSERT_TRUE(user->ok) << user->value;
  EXPECT_EQ(user->value,
            R"({"logged_in":true,"uid":"u1","nickname":"Kittora用户","avatar":"","vip":true})");
  auto logged_out = call("logout_desktop", "{}");
  ASSERT_TRUE(logged_out->ok);
  EXPECT_EQ(logged_out->value, "null");
  EXPECT_EQ(states.auth->get(), std::nullopt);
}

TEST_F(QrLoginCommandTest, poll_without_its_poll_token_is_rejected_before_any_request) {
  auto answer = call("poll_qr_login", R"({"sessionId":"s-1"})");
  EXPECT_FALSE(answer->ok);
  EXPECT_NE(answer->value.find("pollToken"), std::string::npos) << answer->value;
  EXPECT_EQ(requests.load(), 0);
}

}  // namespace
}  // namespace purrlo::cloud
