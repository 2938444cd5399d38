#include "bridge/bind.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/command_rows.h"
#include "app/managed_states.h"
#include "bridge/dispatcher.h"
#include "bridge/worker_pool.h"
#include "platform/fake/fake_toolkit.h"

namespace purrlo::bridge {
namespace {

using platform::FakeToolkit;

// What a bound handler saw, so the tests can check every value crossed typed and in place.
struct Seen {
  std::string caller;
  std::string text;
  double number = 0;
  std::int32_t whole = 0;
  std::uint32_t count = 0;
  std::uint64_t big = 0;
  bool flag = false;
  std::optional<std::string> maybe;
};

struct Probe {
  Seen* seen;
};

util::Status everything(const Probe& probe, const Caller& caller, std::string text, double number,
                        std::int32_t whole, std::uint32_t count, std::uint64_t big, bool flag,
                        std::optional<std::string> maybe) {
  *probe.seen = {caller.window_label, text, number, whole, count, big, flag, maybe};
  return {};
}

struct Record {
  std::string name;
  int legs = 0;
};

void to_json(nlohmann::ordered_json& json, const Record& record) {
  json = nlohmann::ordered_json::object();
  json["name"] = record.name;
  json["legs"] = record.legs;
}

util::Result<Record> record(const Probe&, bool fail) {
  if (fail)
    return util::fail("没有这只宠物");
  return Record{"猫\xff", 4};
}

std::optional<Record> maybe_record(const Probe&, bool present) {
  if (!present)
    return std::nullopt;
  return Record{"dog", 4};
}

WrittenJson written(const Probe&) {
  return {R"(["a","b"])"};
}

void later(const Probe&, std::string tag, Responder respond) {
  respond(util::Result<JsonText>(answer_json(tag + "!")));
}

class CommandBindingTest : public testing::Test {
 protected:
  FakeToolkit toolkit;
  Seen seen;
  WorkerPool workers;
  Dispatcher dispatcher{
      workers,
      {
          command<&everything>("everything", RunsOn::Main, Probe{&seen}, "text", "number", "whole",
                               "count", "big", "flag", "maybe"),
          command<&record>("record", RunsOn::Main, Probe{&seen}, "fail"),
          command<&maybe_record>("maybe_record", RunsOn::Main, Probe{&seen}, "present"),
          command<&written>("written", RunsOn::Main, Probe{&seen}),
          command<&later>("later", RunsOn::Main, Probe{&seen}, "tag"),
      }};

  void SetUp() override {
    toolkit.set_invoke_handler([this](platform::Invocation invocation, platform::Reply reply) {
      dispatcher.dispatch(std::move(invocation), std::move(reply));
    });
  }

  std::shared_ptr<FakeToolkit::Answer> call(const char* command, const char* args) {
    auto answer = toolkit.invoke("pet-chat", command, args);
    EXPECT_TRUE(answer->answered) << command;
    EXPECT_EQ(answer->times, 1) << command;
    return answer;
  }
};

TEST_F(CommandBindingTest, the_row_takes_its_rules_from_the_handler_signature) {
  const auto& row = dispatcher.rows()[0];
  ASSERT_EQ(row.args.size(), 7u);
  const std::vector<std::tuple<std::string_view, ArgType, bool>> expected{
      {"text", ArgType::Text, false}, {"number", ArgType::F64, false},
      {"whole", ArgType::I32, false}, {"count", ArgType::U32, false},
      {"big", ArgType::U64, false},   {"flag", ArgType::Bool, false},
      {"maybe", ArgType::Text, true}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(row.args[i].key, std::get<0>(expected[i])) << i;
    EXPECT_EQ(row.args[i].type, std::get<1>(expected[i])) << i;
    EXPECT_EQ(row.args[i].optional, std::get<2>(expected[i])) << i;
  }
}

TEST_F(CommandBindingTest, each_parameter_receives_the_value_of_its_key) {
  auto answer = call("everything",
                     R"({"maybe":"yes","flag":true,"big":18446744073709551615,"count":4294967295,
                         "whole":-2147483648,"number":2.5,"text":"喵"})");
  ASSERT_TRUE(answer->ok) << answer->value;
  EXPECT_EQ(answer->value, "null");
  EXPECT_EQ(seen.caller, "pet-chat");
  EXPECT_EQ(seen.text, "喵");
  EXPECT_EQ(seen.number, 2.5);
  EXPECT_EQ(seen.whole, -2147483648);
  EXPECT_EQ(seen.count, 4294967295u);
  EXPECT_EQ(seen.big, 18446744073709551615u);
  EXPECT_TRUE(seen.flag);
  EXPECT_EQ(seen.maybe, "yes");

  answer = call("everything", R"({"text":"","number":0,"whole":0,"count":0,"big":0,"flag":false})");
  ASSERT_TRUE(answer->ok) << answer->value;
  EXPECT_EQ(seen.maybe, std::nullopt);
}

TEST_F(CommandBindingTest, a_missing_key_rejects_the_call_without_running_the_handler) {
  seen.text = "untouched";
  auto answer = call("everything", R"({"text":"x","number":0,"whole":0,"count":0,"big":0})");
  EXPECT_FALSE(answer->ok);
  EXPECT_NE(answer->value.find("flag"), std::string::npos) << answer->value;
  EXPECT_EQ(seen.text, "untouched");
}

TEST_F(CommandBindingTest, results_become_json_or_the_failure_text) {
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    std::string value;
  };
  const Case cases[] = {
      {"record", R"({"fail":false})", true, "{\"name\":\"猫\xef\xbf\xbd\",\"legs\":4}"},
      {"record", R"({"fail":true})", false, "没有这只宠物"},
      {"maybe_record", R"({"present":true})", true, R"({"name":"dog","legs":4})"},
      {"maybe_record", R"({"present":false})", true, "null"},
      {"written", "{}", true, R"(["a","b"])"},
      {"later", R"({"tag":"t"})", true, R"("t!")"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    EXPECT_EQ(answer->ok, c.ok) << c.command << " " << c.args;
    EXPECT_EQ(answer->value, c.value) << c.command << " " << c.args;
  }
}

std::string read_file(const char* path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The pages check their declarations against this file; it must be the host's table as built.
TEST(CommandTable, the_pages_copy_of_the_table_is_the_hosts) {
  FakeToolkit toolkit;
  pet_window::MotionQueue motions(toolkit);
  const auto rows = app::command_rows(toolkit, app::ManagedStates::create_empty(), motions);
  const auto events = app::event_names();
  const std::string actual = describe_commands(rows, events);
  const std::string committed = read_file(PURRLO_COMMAND_TABLE_FILE);
  if (actual != committed) {
    std::ofstream(PURRLO_COMMAND_TABLE_OUTPUT) << actual;
    ADD_FAILURE() << "The host's command table changed. If the change is meant, copy "
                  << PURRLO_COMMAND_TABLE_OUTPUT << " over " << PURRLO_COMMAND_TABLE_FILE
                  << " and update the pages' declarations.";
  }
}

TEST(CommandTable, names_are_unique) {
  FakeToolkit toolkit;
  pet_window::MotionQueue motions(toolkit);
  const auto rows = app::command_rows(toolkit, app::ManagedStates::create_empty(), motions);
  std::set<std::string_view> names;
  for (const auto& row : rows)
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
}

}  // namespace
}  // namespace purrlo::bridge
