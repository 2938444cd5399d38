#include "bridge/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bridge/bind.h"
#include "bridge/worker_pool.h"
#include "platform/fake/fake_toolkit.h"

namespace purrlo::bridge {
namespace {

using platform::FakeToolkit;

void accept(const Caller&, const Arguments&, Responder respond) {
  respond(util::Result<JsonText>(json_null()));
}

void answer_twice(const Caller&, const Arguments&, Responder respond) {
  respond(util::Result<JsonText>("1"));
  respond(util::Result<JsonText>("2"));
}

void forget_to_answer(const Caller&, const Arguments&, Responder) {}

void throw_on_worker(const Caller&, const Arguments&, Responder) {
  throw std::runtime_error("disk on fire");
}

void throw_on_main(const Caller&, const Arguments&, Responder) {
  throw std::runtime_error("window on fire");
}

std::atomic<int> worker_started{0};
void slow_worker(const Caller&, const Arguments& args, Responder respond) {
  worker_started++;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  respond(util::Result<JsonText>("\"" + *args.optional_text("tag") + "\""));
}

using enum ArgType;
const std::vector<CommandRow> probe_table{
    {"probe",
     {{"text", Text},
      {"number", F64},
      {"whole", I32},
      {"count", U32},
      {"flag", Bool},
      {"maybe", Text, true},
      {"duration", U64, true}},
     RunsOn::Main,
     accept},
    {"twice", {}, RunsOn::Main, answer_twice},
    {"silent", {}, RunsOn::Main, forget_to_answer},
    {"explodes", {}, RunsOn::Worker, throw_on_worker},
    {"explodes_on_loop", {}, RunsOn::Main, throw_on_main},
    {"slow", {{"tag", Text}}, RunsOn::Worker, slow_worker},
};

constexpr const char* kValid = R"({"text":"a","number":1.5,"whole":-3,"count":7,"flag":true})";

struct ArgumentCase {
  const char* name;
  std::string args;
  bool accepted;
  std::string message_part;  // the key the rejection must name
};

class ReadArguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(ReadArguments, accepts_or_names_the_offending_key) {
  const auto& param = GetParam();
  auto result = read_arguments(probe_table[0], param.args);
  EXPECT_EQ(result.ok(), param.accepted) << (result ? "" : result.error());
  if (!param.accepted && !result.ok()) {
    EXPECT_NE(result.error().find("probe"), std::string::npos) << result.error();
    EXPECT_NE(result.error().find(param.message_part), std::string::npos) << result.error();
  }
}

std::string with(std::string_view replace_key, std::string_view value) {
  nlohmann::json object = nlohmann::json::parse(kValid);
  if (value == "<absent>")
    object.erase(std::string(replace_key));
  else
    object[std::string(replace_key)] = nlohmann::json::parse(value);
  return object.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadArguments,
    testing::Values(ArgumentCase{"all_valid", kValid, true, ""},
                    ArgumentCase{"extra_keys_ignored", with("extra", "[1,2]"), true, ""},
                    ArgumentCase{"missing_text", with("text", "<absent>"), false, "text"},
                    ArgumentCase{"null_text", with("text", "null"), false, "text"},
                    ArgumentCase{"number_for_text", with("text", "5"), false, "text"},
                    ArgumentCase{"integer_is_a_f64", with("number", "3"), true, ""},
                    ArgumentCase{"text_for_f64", with("number", "\"3\""), false, "number"},
                    ArgumentCase{"fractional_i32", with("whole", "12.5"), false, "whole"},
                    ArgumentCase{"integral_float_i32", with("whole", "12.0"), true, ""},
                    ArgumentCase{"i32_overflow", with("whole", "2147483648"), false, "whole"},
                    ArgumentCase{"i32_minimum", with("whole", "-2147483648"), true, ""},
                    ArgumentCase{"negative_u32", with("count", "-1"), false, "count"},
                    ArgumentCase{"fractional_u32", with("count", "12.5"), false, "count"},
                    ArgumentCase{"u32_maximum", with("count", "4294967295"), true, ""},
                    ArgumentCase{"u32_overflow", with("count", "4294967296"), false, "count"},
                    ArgumentCase{"number_for_bool", with("flag", "1"), false, "flag"},
                    ArgumentCase{"optional_null", with("maybe", "null"), true, ""},
                    ArgumentCase{"optional_text", with("maybe", "\"\""), true, ""},
                    ArgumentCase{"optional_mistyped", with("maybe", "7"), false, "maybe"},
                    ArgumentCase{"optional_u64_null", with("duration", "null"), true, ""},
                    ArgumentCase{"negative_u64", with("duration", "-5"), false, "duration"},
                    ArgumentCase{"not_an_object", "[1,2]", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadArguments, first_bad_key_in_table_order_is_named) {
  // Both "text" and "flag" are bad; "text" comes first in the row.
  auto result = read_arguments(probe_table[0], R"({"flag":"yes","number":1,"whole":1,"count":1})");
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("text"), std::string::npos);
  EXPECT_EQ(result.error().find("flag"), std::string::npos);
}

TEST(ReadArguments, optional_values_read_back) {
  auto present = read_arguments(probe_table[0], with("duration", "1500"));
  ASSERT_TRUE(present.ok());
  EXPECT_EQ(present->optional_u64("duration"), 1500u);
  EXPECT_EQ(present->optional_text("maybe"), std::nullopt);
  EXPECT_EQ(present->optional_integer("whole"), -3);
  EXPECT_EQ(present->optional_u64("count"), 7u);
}

class DispatcherTest : public testing::Test {
 protected:
  FakeToolkit toolkit;
  WorkerPool workers;
  Dispatcher dispatcher{workers, probe_table};

  void SetUp() override {
    toolkit.set_invoke_handler([this](platform::Invocation invocation, platform::Reply reply) {
      dispatcher.dispatch(std::move(invocation), std::move(reply));
    });
  }

  static void wait_for(const std::shared_ptr<FakeToolkit::Answer>& answer) {
    for (int i = 0; i < 500 && !answer->answered; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
};

TEST_F(DispatcherTest, unknown_command_is_rejected_with_its_name) {
  auto answer = toolkit.invoke("main", "fly_to_moon", "{}");
  ASSERT_TRUE(answer->answered);
  EXPECT_FALSE(answer->ok);
  EXPECT_NE(answer->value.find("fly_to_moon"), std::string::npos);
}

TEST_F(DispatcherTest, a_second_answer_is_dropped) {
  auto answer = toolkit.invoke("main", "twice", "{}");
  EXPECT_EQ(answer->times, 1);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->value, "1");
}

TEST_F(DispatcherTest, a_handler_that_never_answers_still_rejects_the_call) {
  auto answer = toolkit.invoke("main", "silent", "{}");
  EXPECT_EQ(answer->times, 1);
  EXPECT_FALSE(answer->ok);
}

TEST_F(DispatcherTest, a_worker_that_ends_abnormally_is_answered_with_the_failure) {
  auto answer = toolkit.invoke("main", "explodes", "{}");
  wait_for(answer);
  ASSERT_TRUE(answer->answered);
  EXPECT_FALSE(answer->ok);
  EXPECT_NE(answer->value.find("disk on fire"), std::string::npos);
  EXPECT_EQ(answer->times, 1);
}

TEST_F(DispatcherTest, a_handler_that_throws_on_the_loop_is_answered_with_the_failure) {
  auto answer = toolkit.invoke("main", "explodes_on_loop", "{}");
  ASSERT_TRUE(answer->answered);
  EXPECT_FALSE(answer->ok);
  EXPECT_NE(answer->value.find("window on fire"), std::string::npos);
  EXPECT_EQ(answer->times, 1);
}

TEST_F(DispatcherTest, worker_calls_run_concurrently_and_answer_independently) {
  worker_started = 0;
  auto first = toolkit.invoke("main", "slow", R"({"tag":"one"})");
  auto second = toolkit.invoke("main", "slow", R"({"tag":"two"})");
  // Both returned to the loop at once.
  EXPECT_FALSE(first->answered && second->answered);
  wait_for(first);
  wait_for(second);
  EXPECT_EQ(first->value, "\"one\"");
  EXPECT_EQ(second->value, "\"two\"");
  EXPECT_EQ(first->times, 1);
  EXPECT_EQ(second->times, 1);
}

TEST(DispatcherOneWorker, argument_errors_do_not_run_the_command) {
  // One worker runs calls in order: once a later valid call has run, a run of the rejected one
  // would have shown.
  WorkerPool workers(1);
  FakeToolkit toolkit;
  Dispatcher dispatcher{workers, probe_table};
  toolkit.set_invoke_handler([&](platform::Invocation invocation, platform::Reply reply) {
    dispatcher.dispatch(std::move(invocation), std::move(reply));
  });
  worker_started = 0;
  auto answer = toolkit.invoke("main", "slow", R"({"tag":5})");
  ASSERT_TRUE(answer->answered);
  EXPECT_FALSE(answer->ok);
  auto barrier = toolkit.invoke("main", "slow", R"({"tag":"later"})");
  for (int i = 0; i < 500 && !barrier->answered; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(barrier->answered);
  EXPECT_EQ(barrier->value, "\"later\"");
  EXPECT_EQ(worker_started, 1);
}

TEST(WorkerPoolOutOfThreads, a_refused_thread_rejects_the_call_and_frees_its_place) {
  // One place in the pool, and a system that refuses the first thread asked of it.
  std::atomic<int> refusals{1};
  WorkerPool workers(1, [&](std::function<void()> run) {
    if (refusals.fetch_sub(1) > 0)
      return false;
    std::thread(std::move(run)).detach();
    return true;
  });
  FakeToolkit toolkit;
  Dispatcher dispatcher{workers, probe_table};
  toolkit.set_invoke_handler([&](platform::Invocation invocation, platform::Reply reply) {
    dispatcher.dispatch(std::move(invocation), std::move(reply));
  });

  auto refused = toolkit.invoke("main", "slow", R"({"tag":"refused"})");
  ASSERT_TRUE(refused->answered);
  EXPECT_FALSE(refused->ok);
  EXPECT_NE(refused->value.find("slow"), std::string::npos) << refused->value;
  EXPECT_EQ(refused->times, 1);

  // Had the refused worker kept its place, this call would wait in the queue for ever.
  auto next = toolkit.invoke("main", "slow", R"({"tag":"next"})");
  for (int i = 0; i < 500 && !next->answered; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(next->answered);
  EXPECT_TRUE(next->ok);
  EXPECT_EQ(next->value, "\"next\"");
}

}  // namespace
}  // namespace purrlo::bridge
