#include "animation/animation_ready.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <nlohmann/json.hpp>

#include "cloud/auth_state/auth_state.h"
#include "cloud/endpoints.h"
#include "login_tokens.h"
#include "loopback_servers.h"
#include "platform/fake/fake_toolkit.h"

namespace purrlo::animation {
namespace {

using namespace std::chrono_literals;
using purrlo::testing_support::ScopedEnvironment;
using purrlo::testing_support::ScriptedSocketServer;
using purrlo::testing_support::TemporaryDirectory;

TEST(AnimationReadyLine, reads_data_lines_with_six_optional_members) {
  const AnimationReadyEvent connected{"connected", "", "", "", "", false};
  const AnimationReadyEvent full{"action-ready", "pet-1", "v3", "job-9", "walk", true};
  const struct {
    std::string_view line;
    std::optional<AnimationReadyEvent> event;
  } cases[] = {
      {R"(data: {"type":"connected"})", connected},
      {R"(data: {"type":"action-ready","petIdentityId":"pet-1","animationVersion":"v3","jobId":"job-9","action":"walk","complete":true,"extra":[1]})",
       full},
      {R"(data: {})", AnimationReadyEvent{}},
      {R"(data:{"type":"connected"})", std::nullopt},
      {R"(data: not json)", std::nullopt},
      {R"(data: [1,2])", std::nullopt},
      {R"(data: "text")", std::nullopt},
      {R"(data: {"type":5})", std::nullopt},
      {R"(data: {"complete":"yes"})", std::nullopt},
      {R"(data: {"jobId":null})", std::nullopt},
      {"data: ", std::nullopt},
      {R"(event: {"type":"connected"})", std::nullopt},
      {R"( data: {"type":"connected"})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_animation_ready_line(c.line), c.event) << c.line;
}

TEST(AnimationReadyLine, is_sent_on_with_all_six_members_in_order) {
  EXPECT_EQ(
      nlohmann::ordered_json(*parse_animation_ready_line(R"(data: {"type":"connected"})")).dump(),
      R"({"type":"connected","petIdentityId":"","animationVersion":"","jobId":"","action":"","complete":false})");
}

TEST(AnimationReadyClient, pauses_are_three_and_five_seconds) {
  const ReadyClientPauses pauses;
  EXPECT_EQ(pauses.signed_out, 3000ms);
  EXPECT_EQ(pauses.after_failure, 5000ms);
  EXPECT_EQ(pauses.silence_limit, 90000ms);
}

// The event stream's server: each connection gets what the test put up for it.
class ReadyClientTest : public ::testing::Test {
 protected:
  struct Seen {
    std::string authorization;
    std::string target;
  };

  ~ReadyClientTest() override { stop_client(); }

  std::mutex mutex;  // guards everything below and pairs with changed
  std::condition_variable changed;
  std::vector<Seen> seen;
  std::vector<std::string> events;
  int status = 200;
  std::string stream = "data: {\"type\":\"connected\"}\n";
  bool hold_open = false;

  ScriptedSocketServer server{[this](int socket, const std::string& request) {
    const auto at = request.find("Authorization: ");
    const auto target = request.substr(
        request.find(' ') + 1, request.find(' ', request.find(' ') + 1) - request.find(' ') - 1);
    std::string body;
    int answer = 0;
    bool hold = false;
    {
      std::lock_guard lock(mutex);
      seen.push_back({at == std::string::npos
                          ? std::string()
                          : request.substr(at + 15, request.find("\r\n", at) - at - 15),
                      target});
      body = stream;
      answer = status;
      hold = hold_open;
    }
    changed.notify_all();
    ScriptedSocketServer::send_text(socket, "HTTP/1.1 " + std::to_string(answer) +
                                                " X\r\nContent-Type: text/event-stream\r\n" +
                                                "Connection: close\r\n\r\n" + body);
    if (hold) {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, 60s, [this] { return !hold_open; });
    }
  }};
  ScopedEnvironment base{cloud::kAiServerUrlVariable, server.origin()};
  TemporaryDirectory directory;
  std::shared_ptr<cloud::AuthState> auth = std::make_shared<cloud::AuthState>();
  platform::FakeToolkit toolkit;
  std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();

  void SetUp() override {
    auth->set_storage_dir(directory.path());
    toolkit.observe_events([this](std::string_view name, std::string_view payload) {
      {
        std::lock_guard lock(mutex);
        if (name == kCustomAnimationReadyEvent)
          events.emplace_back(payload);
      }
      changed.notify_all();
    });
  }

  void sign_in() {
    ASSERT_TRUE(auth->save(purrlo::testing_support::token_for(auth->device_id().value())).ok());
  }
  void start(ReadyClientPauses pauses = {50ms, 80ms}) {
    ASSERT_TRUE(start_animation_event_client(toolkit, auth, stop, pauses).ok());
  }
  void stop_client() {
    {
      std::lock_guard lock(mutex);
      hold_open = false;
    }
    changed.notify_all();
    stop->request_stop();
    ASSERT_TRUE(stop->wait_finished(10s));
  }
  template <class Predicate>
  bool wait(Predicate predicate) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, predicate);
  }
};

TEST_F(ReadyClientTest, connects_once_signed_in_and_passes_notices_on) {
  // Signed out: nothing is asked. Stopping the client is handled after whatever it did while
  // signed out, so once it has finished every request it made has reached the server.
  start();
  stop_client();
  EXPECT_EQ(server.accepted(), 0);
  stop = std::make_shared<StopSignal>();
  start();
  {
    std::lock_guard lock(mutex);
    stream =
        "data: {\"type\":\"connected\"}\r\n"
        ": a comment\n"
        "data:{\"type\":\"no-space\"}\n"
        "data: not json at all\n"
        "event: pack\n"
        "data: {\"type\":\"pack-ready\",\"petIdentityId\":\"pet-1\",\"complete\":true}\n";
  }
  sign_in();
  ASSERT_TRUE(wait([this] { return events.size() >= 2; }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(
      events[0],
      R"({"type":"connected","petIdentityId":"","animationVersion":"","jobId":"","action":"","complete":false})");
  EXPECT_EQ(
      events[1],
      R"({"type":"pack-ready","petIdentityId":"pet-1","animationVersion":"","jobId":"","action":"","complete":true})");
  EXPECT_EQ(seen[0].target, "/api/pet-animation-events");
  EXPECT_EQ(seen[0].authorization, "Bearer " + *auth->get());
}

TEST_F(ReadyClientTest, reconnects_after_the_stream_ends_with_the_token_current_then) {
  sign_in();
  const std::string first = *auth->get();
  start();
  ASSERT_TRUE(wait([this] { return seen.size() >= 2; }));
  ASSERT_TRUE(
      auth
          ->save(purrlo::testing_support::token_with_claims(
              {{"device_id", auth->device_id().value()}, {"platform", "macos"}, {"uid", "u-2"}}))
          .ok());
  const std::string second = *auth->get();
  ASSERT_NE(first, second);
  ASSERT_TRUE(wait([&] { return seen.back().authorization == "Bearer " + second; }));
  std::lock_guard lock(mutex);
  for (const auto& request : seen)
    EXPECT_TRUE(request.authorization == "Bearer " + first ||
                request.authorization == "Bearer " + second);
  EXPECT_GE(events.size(), 2u);
}

TEST_F(ReadyClientTest, a_stream_silent_past_its_limit_counts_as_dead_and_is_opened_again) {
  // Every stream stays open and says nothing after its first line, as one does whose connection
  // went away in a suspend.
  {
    std::lock_guard lock(mutex);
    hold_open = true;
  }
  sign_in();
  start({50ms, 80ms, 300ms, 50ms});
  ASSERT_TRUE(wait([this] { return seen.size() >= 2 && events.size() >= 2; }));
}

TEST_F(ReadyClientTest, a_sign_out_and_another_accounts_sign_in_end_the_open_stream_at_once) {
  {
    std::lock_guard lock(mutex);
    hold_open = true;
  }
  sign_in();
  const std::string first = *auth->get();
  start({50ms, 80ms});  // the silence limit is far off: only the change of account ends the stream
  ASSERT_TRUE(wait([this] { return seen.size() == 1 && events.size() == 1; }));
  ASSERT_TRUE(auth->sign_out().ok());
  ASSERT_TRUE(auth->save(purrlo::testing_support::token_with_claims(
                             {{"device_id", auth->device_id().value()},
                              {"platform", "macos"},
                              {"uid", "u-2"}}))
                  .ok());
  const std::string second = *auth->get();
  ASSERT_NE(first, second);
  ASSERT_TRUE(wait([this] { return seen.size() >= 2; }));
  std::lock_guard lock(mutex);
  for (std::size_t index = 1; index < seen.size(); ++index)
    EXPECT_EQ(seen[index].authorization, "Bearer " + second);
}

TEST_F(ReadyClientTest, an_unauthorised_answer_is_retried_with_the_token_it_has) {
  {
    std::lock_guard lock(mutex);
    status = 401;
  }
  sign_in();
  start();
  ASSERT_TRUE(wait([this] { return seen.size() >= 3; }));
  std::lock_guard lock(mutex);
  EXPECT_TRUE(events.empty());
  for (const auto& request : seen)
    EXPECT_EQ(request.authorization, "Bearer " + *auth->get());
}

TEST_F(ReadyClientTest, a_stop_ends_the_client_even_while_its_stream_is_silent) {
  {
    std::lock_guard lock(mutex);
    hold_open = true;
  }
  sign_in();
  start({3000ms, 5000ms});
  ASSERT_TRUE(wait([this] { return events.size() == 1; }));
  stop->request_stop();
  // The stream stays open and silent; the client still ends, well before any pause would.
  EXPECT_TRUE(stop->wait_finished(10s));
}

TEST_F(ReadyClientTest, a_stop_ends_the_client_in_its_signed_out_pause) {
  start({3000ms, 5000ms});
  stop->request_stop();
  EXPECT_TRUE(stop->wait_finished(2s));
  EXPECT_EQ(server.accepted(), 0);
}

}  // namespace
}  // namespace purrlo::animation
