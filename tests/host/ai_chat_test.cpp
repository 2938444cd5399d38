#include "cloud/ai_chat/ai_chat.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <condition_variable>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>

#include "app/command_rows.h"
#include "bridge/dispatcher.h"
#include "bridge/worker_pool.h"
#include "cloud/ai_chat/ai_chat_state.h"
#include "cloud/auth_state/auth_state.h"
#include "cloud/endpoints.h"
#include "login_tokens.h"
#include "loopback_servers.h"
#include "pet_window/motion_queue.h"
#include "platform/fake/fake_toolkit.h"

namespace purrlo::cloud {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;
using testing_support::FakeHttpServer;
using testing_support::ScopedEnvironment;
using testing_support::ScriptedSocketServer;
using testing_support::TemporaryDirectory;
using testing_support::token_for;

constexpr const char* kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";

struct Event {
  std::string name;
  std::string payload;
  friend bool operator==(const Event&, const Event&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Event& event) {
    return out << event.name << " " << event.payload;
  }
};

Event delta(const std::string& id, const std::string& text) {
  return {"ai-chat-delta", ordered_json{{"requestId", id}, {"delta", text}, {"error", ""}}.dump()};
}
Event done(const std::string& id) {
  return {"ai-chat-done", R"({"requestId":")" + id + R"(","delta":"","error":""})"};
}
Event error(const std::string& id, const std::string& message) {
  return {"ai-chat-error",
          ordered_json{{"requestId", id}, {"delta", ""}, {"error", message}}.dump()};
}
Event evidence(const std::string& id, const std::string& value_json) {
  return {"ai-chat-evidence", R"({"requestId":")" + id + R"(","evidence":)" + value_json + "}"};
}

// What the request threads emitted, in order; waits for the events a test expects.
class EventLog {
 public:
  ChatEventSink sink() {
    return [this](std::string_view name, const std::string& payload) {
      {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(name), payload});
      }
      changed_.notify_all();
    };
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until an event ends request `id` (done or error).
  bool wait_for_end(const std::string& id, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const auto& event : events_)
        if ((event.name == "ai-chat-done" || event.name == "ai-chat-error") &&
            json::parse(event.payload)["requestId"] == id)
          return true;
      return false;
    });
  }
  bool wait_for_count(std::size_t count, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// One point a server script waits at until the test opens it.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up)
      return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::size_t entries(AiChatState& state) {
  std::lock_guard lock(state.lock);
  return state.requests.size();
}

class AiChatTest : public testing::Test {
 protected:
  TemporaryDirectory directory;
  AuthState auth;
  std::shared_ptr<AiChatState> state = std::make_shared<AiChatState>();
  EventLog log;
  AiChatOptions options;
  std::optional<ScopedEnvironment> base;

  void SetUp() override {
    auth.set_storage_dir(directory.path());
    ASSERT_TRUE(auth.save(token_for(auth.device_id().value())).ok());
    options.client = {Milliseconds(2000), Milliseconds(5000)};
  }

  void serve_from(const std::string& origin) { base.emplace(kAiServerUrlVariable, origin + "/"); }

  ChatQuestion question(std::string id = "r-1") {
    return ChatQuestion{std::move(id), "你好", "c-1", "", "", ""};
  }

  // Asks one question and waits until its thread has left the state.
  util::Status ask_and_wait(ChatQuestion asked) {
    auto started = start_pet_ai(auth, state, log.sink(), std::move(asked), options);
    if (started) {
      EXPECT_TRUE(wait_until([&] { return entries(*state) == 0; }));
    }
    return started;
  }

  using Milliseconds = std::chrono::milliseconds;
};

// A server that answers every chat request with `body` after the stream head, then closes.
ScriptedSocketServer stream_server(std::string body) {
  return ScriptedSocketServer([body](int socket, const std::string&) {
    ScriptedSocketServer::send_text(socket, kStreamHead + body);
  });
}

TEST_F(AiChatTest, stream_items_become_events_in_order) {
  const std::string id = "r-1";
  const std::string fragment_a = R"(data: {"choices":[{"delta":{"content":"你"}}]})";
  const std::string fragment_b = R"(data: {"choices":[{"delta":{"content":"好"}}]})";
  struct Case {
    std::string name;
    std::string body;
    std::vector<Event> expected;
  };
  const std::vector<Case> cases{
      {"only done", "data: [DONE]\n", {done(id)}},
      {"cut after two fragments",
       fragment_a + "\n" + fragment_b + "\n",
       {delta(id, "你"), delta(id, "好"), error(id, "AI 连接意外中断，可重试继续提问")}},
      {"ended with nothing forwarded",
       ": comment\nevent: message\n",
       {error(id, "AI 没有返回内容")}},
      {"event names, comments and data without the space are ignored",
       "event: delta\n: keep-alive\ndata:{\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n"
       "data:[DONE]\n" +
           fragment_a + "\ndata: [DONE]\n",
       {delta(id, "你"), done(id)}},
      {"lines end in CRLF", fragment_a + "\r\ndata: [DONE]\r\n", {delta(id, "你"), done(id)}},
      {"the last line may lack its line feed",
       fragment_a + "\ndata: [DONE]",
       {delta(id, "你"), done(id)}},
      {"an error string fails the answer without its content",
       fragment_a +
           "\ndata: {\"error\":\"quota\",\"choices\":[{\"delta\":{\"content\":\"z\"}}]}\n" +
           "data: [DONE]\n",
       {delta(id, "你"), error(id, "AI 回答失败：quota")}},
      {"an error object is no failure and the item is still read",
       "data: {\"error\":{\"code\":1},\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\ndata: "
       "[DONE]\n",
       {delta(id, "ok"), done(id)}},
      {"content and evidence in one item: delta first",
       "data: {\"petEventEvidence\":{\"events\":[{\"z\":1,\"a\":2}]},\"choices\":[{\"delta\":{"
       "\"content\":\"看\"}}]}\ndata: [DONE]\n",
       {delta(id, "看"), evidence(id, R"({"events":[{"z":1,"a":2}]})"), done(id)}},
      {"null evidence is forwarded and counts as forwarded",
       "data: {\"petEventEvidence\":null}\n",
       {evidence(id, "null"), error(id, "AI 连接意外中断，可重试继续提问")}},
      {"an empty fragment is forwarded",
       "data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n",
       {delta(id, ""), error(id, "AI 连接意外中断，可重试继续提问")}},
      {"content that is not a string and items that are not JSON are skipped",
       "data: {\"choices\":[{\"delta\":{\"content\":7}}]}\ndata: {broken\ndata: [1,2]\n"
       "data: \"text\"\n",
       {error(id, "AI 没有返回内容")}},
      {"a line that is not UTF-8 is a failed read",
       fragment_a + "\ndata: \xC3\x28\ndata: [DONE]\n",
       {delta(id, "你"), error(id, "AI 连接意外中断，可重试继续提问")}},
      {"[DONE] must be the whole item",
       "data: [DONE] \ndata:  [DONE]\n",
       {error(id, "AI 没有返回内容")}},
  };
  for (const auto& test : cases) {
    EventLog events;
    auto server = stream_server(test.body);
    serve_from(server.origin());
    auto started = start_pet_ai(auth, state, events.sink(), question(id), options);
    ASSERT_TRUE(started.ok()) << test.name << ": " << started.error();
    ASSERT_TRUE(wait_until([&] { return entries(*state) == 0; })) << test.name;
    EXPECT_EQ(events.events(), test.expected) << test.name;
  }
}

TEST_F(AiChatTest, the_request_is_posted_with_sorted_members_token_and_accept) {
  std::promise<std::string> received;
  ScriptedSocketServer server([&](int socket, const std::string& request) {
    received.set_value(request);
    ScriptedSocketServer::send_text(socket, std::string(kStreamHead) + "data: [DONE]\n");
  });
  serve_from(server.origin());
  ChatQuestion asked{"r-9", "狗狗在干嘛", "c-7", "desk", "https://x/p.png", "image"};
  ASSERT_TRUE(ask_and_wait(asked).ok());
  const std::string request = received.get_future().get();
  EXPECT_TRUE(request.starts_with("POST /chat HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("\r\nAccept: text/event-stream\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nAuthorization: Bearer " + *auth.get() + "\r\n"), std::string::npos);
  EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  const std::string body = request.substr(request.find("\r\n\r\n") + 4);
  EXPECT_TRUE(std::regex_match(
      body, std::regex(R"(\{"client_message_id":"desktop-[0-9]{13}","conversation_id":"c-7",)"
                       R"("desktop_context":"desk","image":"https://x/p.png","media_type":"image",)"
                       R"("message":"狗狗在干嘛","prompt_style":"","scene":"desktop_pet"\})")))
      << body;
}

TEST_F(AiChatTest, status_failures_are_reported_as_errors) {
  struct Case {
    std::string head;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"HTTP/1.1 403 Forbidden\r\nContent-Length: 2\r\n\r\n{}", "请在手机 app 开启 vip 再使用吧"},
      {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n",
       "AI 服务返回错误：HTTP status server error (500 Internal Server Error) for url "
       "({origin}/chat)"},
      {"HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n",
       "AI 服务返回错误：HTTP status error (302 Found) for url ({origin}/chat)"},
  };
  for (const auto& test : cases) {
    EventLog events;
    ScriptedSocketServer server([&](int socket, const std::string&) {
      ScriptedSocketServer::send_text(socket, test.head);
    });
    serve_from(server.origin());
    ASSERT_TRUE(start_pet_ai(auth, state, events.sink(), question(), options).ok());
    ASSERT_TRUE(wait_until([&] { return entries(*state) == 0; }));
    std::string expected = test.expected;
    if (const auto at = expected.find("{origin}"); at != std::string::npos)
      expected.replace(at, 8, server.origin());
    EXPECT_EQ(events.events(), (std::vector<Event>{error("r-1", expected)})) << test.head;
  }
}

TEST_F(AiChatTest, an_unreachable_service_is_reported_as_an_error) {
  int port = 0;
  {
    ScriptedSocketServer closed([](int, const std::string&) {});
    port = std::stoi(closed.origin().substr(closed.origin().rfind(':') + 1));
  }
  serve_from("http://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(ask_and_wait(question()).ok());
  EXPECT_EQ(log.events(), (std::vector<Event>{error("r-1", "AI 服务暂时无法连接")}));
}

TEST_F(AiChatTest, a_silence_longer_than_the_time_limit_cuts_the_answer) {
  Gate finished;
  ScriptedSocketServer server([&](int socket, const std::string&) {
    ScriptedSocketServer::send_text(
        socket,
        std::string(kStreamHead) + "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n");
    finished.wait();
  });
  serve_from(server.origin());
  options.client.time_limit = 300ms;
  ASSERT_TRUE(ask_and_wait(question()).ok());
  finished.open();
  EXPECT_EQ(log.events(), (std::vector<Event>{delta("r-1", "a"),
                                              error("r-1", "AI 连接意外中断，可重试继续提问")}));
}

TEST_F(AiChatTest, a_slow_trickle_that_keeps_delivering_is_not_cut_off) {
  ScriptedSocketServer server([&](int socket, const std::string&) {
    ScriptedSocketServer::send_text(socket, kStreamHead);
    for (int i = 0; i < 12; ++i) {
      std::this_thread::sleep_for(100ms);
      ScriptedSocketServer::send_text(socket, "data: {\"choices\":[{\"delta\":{\"content\":\"" +
                                                  std::to_string(i) + "\"}}]}\n");
    }
    ScriptedSocketServer::send_text(socket, "data: [DONE]\n");
  });
  serve_from(server.origin());
  // The whole answer takes well over the limit; no single wait does.
  options.client.time_limit = 700ms;
  ASSERT_TRUE(ask_and_wait(question()).ok());
  std::vector<Event> expected;
  for (int i = 0; i < 12; ++i)
    expected.push_back(delta("r-1", std::to_string(i)));
  expected.push_back(done("r-1"));
  EXPECT_EQ(log.events(), expected);
}

TEST_F(AiChatTest, a_line_longer_than_the_read_buffer_arrives_whole) {
  const std::string text(20000, 'x');
  auto server = stream_server("data: {\"choices\":[{\"delta\":{\"content\":\"" + text +
                              "\"}}]}\ndata: [DONE]\n");
  serve_from(server.origin());
  ASSERT_TRUE(ask_and_wait(question()).ok());
  EXPECT_EQ(log.events(), (std::vector<Event>{delta("r-1", text), done("r-1")}));
}

TEST_F(AiChatTest, refusals_before_any_request) {
  auto server = stream_server("data: [DONE]\n");
  serve_from(server.origin());
  struct Case {
    std::string name;
    bool signed_in;
    std::string conversation_id;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"signed out", false, "c-1", "请先扫码登录"},
      {"signed out with a blank conversation", false, " ", "请先扫码登录"},
      {"empty conversation", true, "", "请先选择要对话的宠物"},
      {"white-space conversation", true, " \t\u3000", "请先选择要对话的宠物"},
  };
  for (const auto& test : cases) {
    if (!test.signed_in) {
      ASSERT_TRUE(auth.sign_out().ok());
    } else if (!auth.get()) {
      ASSERT_TRUE(auth.save(token_for(auth.device_id().value())).ok());
    }
    ChatQuestion asked = question();
    asked.conversation_id = test.conversation_id;
    auto started = start_pet_ai(auth, state, log.sink(), asked, options);
    ASSERT_FALSE(started.ok()) << test.name;
    EXPECT_EQ(started.error(), test.expected) << test.name;
    EXPECT_EQ(entries(*state), 0u) << test.name;
  }
  EXPECT_EQ(server.accepted(), 0);
  EXPECT_TRUE(log.events().empty());
}

TEST_F(AiChatTest, a_thread_that_cannot_start_removes_its_entry_and_rejects_the_call) {
  auto server = stream_server("data: [DONE]\n");
  serve_from(server.origin());
  options.start_thread = [](std::function<void()>) -> util::Status {
    return util::fail("Resource temporarily unavailable");
  };
  auto started = start_pet_ai(auth, state, log.sink(), question(), options);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "AI 请求无法启动");
  EXPECT_EQ(entries(*state), 0u);
  EXPECT_EQ(server.accepted(), 0);
}

TEST_F(AiChatTest, cancelling_stops_the_answer_at_the_next_line_without_any_event) {
  struct Case {
    std::string name;
    std::string after_cancel;  // what the service does once cancelled
  };
  const std::vector<Case> cases{
      {"the answer goes on",
       "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\ndata: [DONE]\n"},
      {"the service fails", "data: {\"error\":\"late\"}\n"},
      {"the connection drops", ""},
      {"an item that is not even UTF-8", "data: \xFF\n"},
  };
  for (const auto& test : cases) {
    EventLog events;
    Gate cancelled;
    ScriptedSocketServer server([&](int socket, const std::string&) {
      ScriptedSocketServer::send_text(
          socket,
          std::string(kStreamHead) + "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n");
      cancelled.wait();
      ScriptedSocketServer::send_text(socket, test.after_cancel);
    });
    serve_from(server.origin());
    ASSERT_TRUE(start_pet_ai(auth, state, events.sink(), question(), options).ok());
    ASSERT_TRUE(events.wait_for_count(1)) << test.name;
    cancel_pet_ai(*state, "r-1");
    EXPECT_EQ(entries(*state), 1u) << "the entry stays until its thread ends: " << test.name;
    cancelled.open();
    ASSERT_TRUE(wait_until([&] { return entries(*state) == 0; })) << test.name;
    EXPECT_EQ(events.events(), (std::vector<Event>{delta("r-1", "a")})) << test.name;
  }
}

TEST_F(AiChatTest, cancel_racing_the_end_of_the_stream_ends_with_done_or_nothing) {
  for (int round = 0; round < 40; ++round) {
    EventLog events;
    Gate go;
    ScriptedSocketServer server([&](int socket, const std::string&) {
      ScriptedSocketServer::send_text(socket, kStreamHead);
      go.wait();
      ScriptedSocketServer::send_text(
          socket, "data: {\"choices\":[{\"delta\":{\"content\":\"end\"}}]}\ndata: [DONE]\n");
    });
    serve_from(server.origin());
    ASSERT_TRUE(start_pet_ai(auth, state, events.sink(), question(), options).ok());
    ASSERT_TRUE(wait_until([&] { return server.accepted() == 1; }));
    go.open();
    if (round % 2 == 1)
      std::this_thread::sleep_for(std::chrono::microseconds(50 * round));
    cancel_pet_ai(*state, "r-1");
    ASSERT_TRUE(wait_until([&] { return entries(*state) == 0; })) << round;
    const auto seen = events.events();
    const std::vector<std::vector<Event>> allowed{
        {}, {delta("r-1", "end")}, {delta("r-1", "end"), done("r-1")}};
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), seen), allowed.end())
        << "round " << round << ": " << testing::PrintToString(seen);
  }
}

TEST_F(AiChatTest, cancelling_an_unknown_request_does_nothing) {
  cancel_pet_ai(*state, "nobody");
  EXPECT_EQ(entries(*state), 0u);
}

TEST_F(AiChatTest, a_request_that_reuses_an_id_stays_cancellable_after_the_first_ends) {
  Gate second_may_go;
  ScriptedSocketServer server([&](int socket, const std::string& request) {
    if (request.find("\"message\":\"first\"") != std::string::npos) {
      ScriptedSocketServer::send_text(socket, std::string(kStreamHead) + "data: [DONE]\n");
      return;
    }
    ScriptedSocketServer::send_text(socket, kStreamHead);
    second_may_go.wait();
    ScriptedSocketServer::send_text(
        socket, "data: {\"choices\":[{\"delta\":{\"content\":\"late\"}}]}\ndata: [DONE]\n");
  });
  serve_from(server.origin());
  Gate first_may_go;
  // The first request's thread waits until the second one has replaced its entry.
  const ThreadStarter plain = options.start_thread;
  options.start_thread = [&](std::function<void()> work) {
    return plain([&first_may_go, work = std::move(work)] {
      first_may_go.wait();
      work();
    });
  };
  ChatQuestion first = question("same");
  first.question = "first";
  ASSERT_TRUE(start_pet_ai(auth, state, log.sink(), first, options).ok());
  options.start_thread = plain;
  ChatQuestion second = question("same");
  second.question = "second";
  ASSERT_TRUE(start_pet_ai(auth, state, log.sink(), second, options).ok());
  ASSERT_TRUE(wait_until([&] { return server.accepted() == 1; }));
  first_may_go.open();
  ASSERT_TRUE(log.wait_for_end("same"));
  EXPECT_EQ(entries(*state), 1u);
  cancel_pet_ai(*state, "same");
  second_may_go.open();
  ASSERT_TRUE(wait_until([&] { return entries(*state) == 0; }));
  EXPECT_EQ(log.events(), (std::vector<Event>{done("same")}));
}

std::size_t thread_count() {
  std::size_t count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks))
      if (entry->d_name[0] != '.')
        ++count;
    ::closedir(tasks);
  }
  return count;
}

TEST_F(AiChatTest, a_thousand_questions_in_a_row_leave_no_entry_and_no_thread_behind) {
  FakeHttpServer server;
  server.server.Post("/chat", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("data: {\"choices\":[{\"delta\":{\"content\":\"喵\"}}]}\ndata: [DONE]\n",
                         "text/event-stream");
  });
  serve_from(server.origin());
  // One answered request first: the server starts its worker threads while it begins listening.
  auto client = http::Client::create({});
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(client->send(http::Request::get(server.origin() + "/warm-up")).ok());
  const std::size_t before = thread_count();
  for (int i = 0; i < 1000; ++i) {
    const std::string id = "q-" + std::to_string(i);
    ASSERT_TRUE(start_pet_ai(auth, state, log.sink(), question(id), options).ok()) << i;
    ASSERT_TRUE(log.wait_for_end(id)) << i;
  }
  ASSERT_TRUE(wait_until([&] { return entries(*state) == 0; }));
  EXPECT_TRUE(wait_until([&] { return thread_count() == before; }))
      << thread_count() << " threads, " << before << " before";
  const auto events = log.events();
  EXPECT_EQ(std::count(events.begin(), events.end(), done("q-999")), 1);
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const Event& event) { return event.name == "ai-chat-done"; }),
            1000);
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const Event& event) { return event.name == "ai-chat-error"; }),
            0);
}

TEST_F(AiChatTest, an_item_nested_too_deep_is_an_error_event_not_a_crash) {
  // About 200 KB: one fragment, then evidence nested 100 000 arrays deep, then the end.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto server = stream_server(
      "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n"
      "data: {\"petEventEvidence\":" +
      deep +
      "}\n"
      "data: [DONE]\n");
  serve_from(server.origin());
  ASSERT_TRUE(ask_and_wait(question()).ok());
  EXPECT_EQ(log.events(),
            (std::vector<Event>{delta("r-1", "a"), error("r-1", "AI 回答失败：回答内容格式异常")}));
}

// A chat server that sends the stream head and one fragment, then does `rest` until the client
// hangs up; it notes when it saw the connection close.
class HangUpWatch {
 public:
  enum class Rest { MidLineByteEveryFifthSecond, ByteASecond, Silence };

  explicit HangUpWatch(Rest rest)
      : server_([this, rest](int socket, const std::string&) {
          ScriptedSocketServer::send_text(
              socket, std::string(kStreamHead) +
                          "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n" +
                          (rest == Rest::Silence ? "" : "data: {\"choices\":"));
          const int pause_ms = rest == Rest::ByteASecond ? 1000 : 200;
          while (true) {
            pollfd watched{socket, POLLIN | POLLRDHUP, 0};
            if (::poll(&watched, 1, pause_ms) > 0) {
              char byte = 0;
              if (::recv(socket, &byte, 1, MSG_DONTWAIT) <= 0)
                break;
            }
            if (rest != Rest::Silence && ::send(socket, " ", 1, MSG_NOSIGNAL) < 0)
              break;
          }
          {
            std::lock_guard lock(mutex_);
            closed_ = true;
          }
          changed_.notify_all();
        }) {}

  std::string origin() const { return server_.origin(); }
  bool wait_closed(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return closed_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  ScriptedSocketServer server_;
};

TEST_F(AiChatTest, cancel_hangs_up_at_once_whatever_the_stream_is_doing) {
  // A time limit far beyond the wait below: only the cancel can end these streams.
  options.client = {Milliseconds(2000), Milliseconds(120000)};
  const std::vector<std::pair<std::string, HangUpWatch::Rest>> cases{
      {"mid-line, a byte every 200 ms", HangUpWatch::Rest::MidLineByteEveryFifthSecond},
      {"a byte a second", HangUpWatch::Rest::ByteASecond},
      {"silent", HangUpWatch::Rest::Silence},
  };
  for (const auto& [name, rest] : cases) {
    EventLog events;
    HangUpWatch server(rest);
    serve_from(server.origin());
    ASSERT_TRUE(start_pet_ai(auth, state, events.sink(), question(), options).ok()) << name;
    ASSERT_TRUE(events.wait_for_count(1)) << name;
    const auto cancelled_at = std::chrono::steady_clock::now();
    cancel_pet_ai(*state, "r-1");
    // Before the cancel closed the transfer itself, none of these ever hung up.
    ASSERT_TRUE(server.wait_closed(10s)) << name;
    const auto took = std::chrono::steady_clock::now() - cancelled_at;
    RecordProperty(
        name, std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    ASSERT_TRUE(wait_until([&] { return entries(*state) == 0; })) << name;
    EXPECT_EQ(events.events(), (std::vector<Event>{delta("r-1", "a")})) << name;
  }
}

TEST_F(AiChatTest, questions_at_once_are_capped_and_their_threads_end) {
  options.client = {Milliseconds(2000), Milliseconds(120000)};
  HangUpWatch server(HangUpWatch::Rest::Silence);
  serve_from(server.origin());
  const std::size_t before = thread_count();
  for (std::size_t i = 0; i < kMaxChatsAtOnce; ++i)
    ASSERT_TRUE(
        start_pet_ai(auth, state, log.sink(), question("q-" + std::to_string(i)), options).ok())
        << i;
  auto refused = start_pet_ai(auth, state, log.sink(), question("one-more"), options);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "同时进行的对话太多，请稍后再试");
  for (std::size_t i = 0; i < kMaxChatsAtOnce; ++i)
    cancel_pet_ai(*state, "q-" + std::to_string(i));
  ASSERT_TRUE(wait_until([&] { return entries(*state) == 0; }));
  EXPECT_TRUE(wait_until([&] { return thread_count() <= before; }))
      << thread_count() << " threads, " << before << " before";
  // A place is free again.
  EXPECT_TRUE(start_pet_ai(auth, state, log.sink(), question("after"), options).ok());
  cancel_pet_ai(*state, "after");
  ASSERT_TRUE(wait_until([&] { return entries(*state) == 0; }));
}

// The commands as the chat page calls them, with the toolkit delivering the events.
class AiChatCommandTest : public testing::Test {
 protected:
  TemporaryDirectory directory;
  platform::FakeToolkit toolkit;
  pet_window::MotionQueue motions{toolkit};
  bridge::WorkerPool workers;
  app::ManagedStates states = app::ManagedStates::create_empty();
  std::unique_ptr<bridge::Dispatcher> dispatcher;
  EventLog log;

  void SetUp() override {
    states.auth->set_storage_dir(directory.path());
    toolkit.observe_events([sink = log.sink()](std::string_view name, std::string_view payload) {
      sink(name, std::string(payload));
    });
    dispatcher =
        std::make_unique<bridge::Dispatcher>(workers, app::command_rows(toolkit, states, motions));
    toolkit.set_invoke_handler([this](platform::Invocation invocation, platform::Reply reply) {
      dispatcher->dispatch(std::move(invocation), std::move(reply));
    });
  }

  std::shared_ptr<platform::FakeToolkit::Answer> call(std::string command, std::string args) {
    auto answer = toolkit.invoke("pet-chat", std::move(command), std::move(args));
    EXPECT_TRUE(wait_until([&] { return answer->answered; }));
    return answer;
  }
};

TEST_F(AiChatCommandTest, a_page_asks_and_hears_the_answer_with_absent_media_sent_empty) {
  ASSERT_TRUE(states.auth->save(token_for(states.auth->device_id().value())).ok());
  std::mutex bodies_lock;
  std::vector<std::string> bodies;
  ScriptedSocketServer server([&](int socket, const std::string& request) {
    {
      std::lock_guard lock(bodies_lock);
      bodies.push_back(request.substr(request.find("\r\n\r\n") + 4));
    }
    ScriptedSocketServer::send_text(
        socket, std::string(kStreamHead) +
                    "data: {\"choices\":[{\"delta\":{\"content\":\"喵\"}}]}\ndata: [DONE]\n");
  });
  ScopedEnvironment base(kAiServerUrlVariable, server.origin());
  const std::vector<std::string> media_arguments{"", R"(,"mediaUrl":null,"mediaType":null)",
                                                 R"(,"mediaUrl":"","mediaType":"")"};
  for (std::size_t i = 0; i < media_arguments.size(); ++i) {
    const std::string id = "p-" + std::to_string(i);
    auto answer = call("start_pet_ai", R"({"requestId":")" + id +
                                           R"(","question":"q","conversationId":"c",)"
                                           R"("desktopContext":"")" +
                                           media_arguments[i] + "}");
    ASSERT_TRUE(answer->ok) << answer->value;
    EXPECT_EQ(answer->value, "null");
    ASSERT_TRUE(log.wait_for_end(id));
  }
  ASSERT_TRUE(wait_until([&] { return entries(*states.ai_chat) == 0; }));
  const auto events = log.events();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0], delta("p-0", "喵"));
  EXPECT_EQ(events[1], done("p-0"));
  std::lock_guard lock(bodies_lock);
  ASSERT_EQ(bodies.size(), 3u);
  for (const auto& body : bodies) {
    EXPECT_EQ(json::parse(body)["image"], "") << body;
    EXPECT_EQ(json::parse(body)["media_type"], "") << body;
  }
  auto cancelled = call("cancel_pet_ai", R"({"requestId":"unknown"})");
  EXPECT_TRUE(cancelled->ok);
  EXPECT_EQ(cancelled->value, "null");
}

TEST_F(AiChatCommandTest, a_signed_out_page_is_refused) {
  auto answer =
      call("start_pet_ai",
           R"({"requestId":"r","question":"q","conversationId":"c","desktopContext":""})");
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, "请先扫码登录");
}

}  // namespace
}  // namespace purrlo::cloud
