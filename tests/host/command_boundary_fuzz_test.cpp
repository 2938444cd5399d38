// Every command of the real table, fed random, truncated, mistyped and oversized arguments through
// the real dispatcher: each call is answered exactly once and nothing crashes (the test build runs
// under the sanitizers). PURRLO_FUZZ_ROUNDS sets the calls per command and kind (default 2) and
// PURRLO_FUZZ_SEED the random seed, for longer runs by hand.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "app/command_rows.h"
#include "app/managed_states.h"
#include "bridge/dispatcher.h"
#include "bridge/worker_pool.h"
#include "cloud/auth_state/auth_state.h"
#include "cloud/endpoints.h"
#include "login_tokens.h"
#include "loopback_servers.h"
#include "pet_window/motion_queue.h"
#include "platform/fake/fake_toolkit.h"

namespace purrlo {
namespace {

using nlohmann::json;
using platform::FakeToolkit;
using testing_support::ScopedEnvironment;
using testing_support::TemporaryDirectory;

int environment_number(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : fallback;
}

enum class Kind { Valid, Missing, Mistyped, Oversized, Truncated, NotAnObject, Garbage };
constexpr Kind kKinds[] = {Kind::Valid,     Kind::Missing,     Kind::Mistyped, Kind::Oversized,
                           Kind::Truncated, Kind::NotAnObject, Kind::Garbage};

class Generator {
 public:
  Generator(std::uint32_t seed, std::string service)
      : random_(seed), service_(std::move(service)) {}

  std::size_t below(std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
  }

  json text() {
    const std::vector<std::string> pool{
        "",
        "main",
        "pet-chat",
        "idle",
        "walk",
        "quit",
        "reset_position",
        "simulate_all",
        "left",
        "right",
        "video",
        "image",
        "pet-cat-1",
        "../../etc/passwd",
        "/etc/passwd",
        "/",
        "a/b",
        "..",
        "猫\xF0\x9F\x98\x80",
        std::string("nul\0byte", 8),
        service_ + "/media/a.png",
        service_ + "/clip.mp4",
        "asset://localhost/%2Fetc%2Fpasswd",
        "javascript:alert(1)",
        "file:///etc/passwd",
    };
    if (below(4) == 0) {
      std::string random_text(below(64), ' ');
      for (auto& c : random_text)
        c = static_cast<char>(0x20 + below(0x5F));
      return random_text;
    }
    return pool[below(pool.size())];
  }

  json number() {
    const std::vector<json> pool{0,
                                 -1,
                                 1,
                                 12.5,
                                 -0.0,
                                 16,
                                 300,
                                 2147483647,
                                 -2147483648LL,
                                 4294967295ULL,
                                 4294967296ULL,
                                 9007199254740993ULL,
                                 18446744073709551615ULL,
                                 -9223372036854775807LL - 1,
                                 1e308,
                                 -1e308,
                                 1e-300};
    return pool[below(pool.size())];
  }

  json valid(bridge::ArgType type) {
    switch (type) {
      case bridge::ArgType::Text:
        return text();
      case bridge::ArgType::Bool:
        return below(2) == 0;
      default:
        return number();
    }
  }

  json wrong(bridge::ArgType type) {
    const std::vector<json> pool{nullptr, true, "7", 7, 7.5, json::array({1}), json::object()};
    while (true) {
      json value = pool[below(pool.size())];
      const bool fits =
          (type == bridge::ArgType::Text && value.is_string()) ||
          (type == bridge::ArgType::Bool && value.is_boolean()) ||
          (type != bridge::ArgType::Text && type != bridge::ArgType::Bool && value.is_number());
      if (!fits)
        return value;
    }
  }

  json oversized(bridge::ArgType type) {
    if (type == bridge::ArgType::Text)
      return std::string(256 * 1024 + below(1024), "a/."[below(3)]);
    if (type == bridge::ArgType::Bool)
      return json::array();
    return below(2) == 0 ? json(1e308) : json(18446744073709551615ULL);
  }

  std::string arguments(const bridge::CommandRow& row, Kind kind) {
    json object = json::object();
    for (const auto& rule : row.args) {
      if (rule.optional && below(3) == 0)
        continue;
      object[std::string(rule.key)] = rule.optional && below(4) == 0 ? json() : valid(rule.type);
    }
    if (!row.args.empty()) {
      const auto& rule = row.args[below(row.args.size())];
      const std::string key(rule.key);
      if (kind == Kind::Missing)
        object.erase(key);
      else if (kind == Kind::Mistyped)
        object[key] = wrong(rule.type);
      else if (kind == Kind::Oversized)
        object[key] = oversized(rule.type);
    }
    if (kind == Kind::Oversized)
      object["extra"] = std::string(512 * 1024, 'x');
    std::string text = object.dump(-1, ' ', false, json::error_handler_t::replace);
    switch (kind) {
      case Kind::Truncated:
        return text.substr(0, below(text.size()));
      case Kind::NotAnObject: {
        const std::vector<std::string> pool{"",   "null", "[]",  "\"text\"",
                                            "42", "{",    "}{}", "{\"a\":1}{"};
        if (below(4) == 0)
          return "{\"deep\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
        return pool[below(pool.size())];
      }
      case Kind::Garbage: {
        std::string bytes(1 + below(256), '\0');
        for (auto& c : bytes)
          c = static_cast<char>(below(256));
        return bytes;
      }
      default:
        return text;
    }
  }

 private:
  std::mt19937 random_;
  std::string service_;
};

class CommandBoundaryFuzz : public testing::TestWithParam<bool> {
 protected:
  TemporaryDirectory home;
  // Nobody listens there: every service call is refused at once.
  std::string service =
      "http://127.0.0.1:" + std::to_string(testing_support::unused_loopback_port());
  ScopedEnvironment home_variable{"HOME", home.path().string()};
  ScopedEnvironment config_variable{"XDG_CONFIG_HOME", (home.path() / "config").string()};
  ScopedEnvironment ai_variable{cloud::kAiServerUrlVariable, service + "/"};
  cloud::ServiceOrigins saved_origins = cloud::service_origins();
  FakeToolkit toolkit;
  pet_window::MotionQueue motions{toolkit};
  bridge::WorkerPool workers;
  app::ManagedStates states = app::ManagedStates::create_empty();
  std::unique_ptr<bridge::Dispatcher> dispatcher;

  void SetUp() override {
    cloud::set_service_origins({service + "/", service});
    toolkit.directories =
        platform::UserDirectories{home.path() / "data", home.path() / "config",
                                  home.path() / "cache", home.path() / "data" / "logs"};
    toolkit.monitor_list = {platform::Monitor{"m", {0, 0, 1920, 1080}, {0, 25, 1920, 1000}, 1.0}};
    for (const char* label : {"main", "pet-chat", "live"}) {
      platform::WindowDefinition window;
      window.label = label;
      window.size = {280, 280};
      ASSERT_TRUE(toolkit.create_window(window).ok());
    }
    states.auth->set_storage_dir(home.path() / "data");
    if (GetParam()) {
      auto device = states.auth->device_id();
      ASSERT_TRUE(device.ok());
      ASSERT_TRUE(states.auth->save(testing_support::token_for(*device)).ok());
    }
    dispatcher =
        std::make_unique<bridge::Dispatcher>(workers, app::command_rows(toolkit, states, motions));
    toolkit.set_invoke_handler([this](platform::Invocation invocation, platform::Reply reply) {
      dispatcher->dispatch(std::move(invocation), std::move(reply));
    });
  }

  void TearDown() override { cloud::set_service_origins(saved_origins); }

  // Runs the loop (posted answers, motion timers) until every call has its answer.
  bool settle(const std::vector<std::shared_ptr<FakeToolkit::Answer>>& answers) {
    const auto all_answered = [&] {
      for (const auto& answer : answers)
        if (!answer->answered)
          return false;
      return true;
    };
    for (int round = 0; round < 3000 && !all_answered(); ++round) {
      toolkit.run_posted();
      toolkit.advance(std::chrono::milliseconds(100));
      if (!all_answered())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    toolkit.run_posted();
    return all_answered();
  }
};

TEST_P(CommandBoundaryFuzz, every_call_gets_exactly_one_answer) {
  const int rounds = environment_number("PURRLO_FUZZ_ROUNDS", 2);
  const auto seed = static_cast<std::uint32_t>(environment_number("PURRLO_FUZZ_SEED", 20261215));
  Generator generate(seed, service);
  const std::vector<std::string> labels{"main", "pet-chat", "live", "event-video", ""};
  ASSERT_GE(dispatcher->rows().size(), 34u);
  for (const auto& row : dispatcher->rows()) {
    struct Call {
      std::string args;
      std::shared_ptr<FakeToolkit::Answer> answer;
    };
    std::vector<Call> calls;
    for (int round = 0; round < rounds; ++round) {
      for (const Kind kind : kKinds) {
        std::string args = generate.arguments(row, kind);
        auto answer =
            toolkit.invoke(labels[generate.below(labels.size())], std::string(row.name), args);
        calls.push_back({std::move(args), std::move(answer)});
      }
    }
    std::vector<std::shared_ptr<FakeToolkit::Answer>> answers;
    for (const auto& call : calls)
      answers.push_back(call.answer);
    EXPECT_TRUE(settle(answers)) << row.name << ": a call was never answered";
    // A second answer would arrive on the loop too.
    toolkit.run_posted();
    for (const auto& call : calls) {
      EXPECT_EQ(call.answer->times, call.answer->answered ? 1 : 0)
          << row.name << " " << call.args.substr(0, 200);
      if (call.answer->answered && !call.answer->ok) {
        EXPECT_FALSE(call.answer->value.empty()) << row.name << " " << call.args.substr(0, 200);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SignedOutAndIn, CommandBoundaryFuzz, testing::Bool(),
                         [](const auto& info) { return info.param ? "signed_in" : "signed_out"; });

}  // namespace
}  // namespace purrlo
