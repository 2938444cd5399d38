#include "app/toolkit_commands.h"

#include <gtest/gtest.h>

#include "app/command_rows.h"
#include "bridge/dispatcher.h"
#include "pet_window/motion_queue.h"
#include "bridge/worker_pool.h"
#include "platform/fake/fake_toolkit.h"

namespace purrlo::app {
namespace {

using platform::FakeToolkit;

class ToolkitCommandsTest : public testing::Test {
 protected:
  FakeToolkit toolkit;
  pet_window::MotionQueue motions{toolkit};
  bridge::WorkerPool workers;
  bridge::Dispatcher dispatcher{workers, app::command_rows(toolkit, app::ManagedStates::create_empty(), motions)};

  void SetUp() override {
    toolkit.set_invoke_handler([this](platform::Invocation invocation, platform::Reply reply) {
      dispatcher.dispatch(std::move(invocation), std::move(reply));
    });
    for (const char* label : {"main", "pet-chat"}) {
      platform::WindowDefinition definition;
      definition.label = label;
      definition.title = std::string("Purrlo ") + label;
      ASSERT_TRUE(toolkit.create_window(definition).ok());
    }
  }
};

TEST_F(ToolkitCommandsTest, set_title_retitles_the_calling_window_only) {
  auto answer =
      toolkit.invoke("main", "toolkit:window_set_title", R"({"title":"Purrlo · 24fps frames"})");
  ASSERT_TRUE(answer->answered);
  ASSERT_TRUE(answer->ok) << answer->value;
  EXPECT_EQ(answer->value, "null");
  EXPECT_EQ(toolkit.window("main").title, "Purrlo · 24fps frames");
  EXPECT_EQ(toolkit.window("pet-chat").title, "Purrlo pet-chat");
}

TEST_F(ToolkitCommandsTest, set_title_without_a_text_title_changes_nothing) {
  for (const char* args : {R"({})", R"({"title":7})"}) {
    auto answer = toolkit.invoke("main", "toolkit:window_set_title", args);
    ASSERT_TRUE(answer->answered) << args;
    EXPECT_FALSE(answer->ok) << args;
  }
  EXPECT_EQ(toolkit.window("main").title, "Purrlo main");
}

TEST_F(ToolkitCommandsTest, set_title_of_a_window_that_is_gone_fails) {
  ASSERT_TRUE(toolkit.destroy_window("main").ok());
  auto answer = toolkit.invoke("main", "toolkit:window_set_title", R"({"title":"x"})");
  ASSERT_TRUE(answer->answered);
  EXPECT_FALSE(answer->ok);
  EXPECT_FALSE(answer->value.empty());
}

}  // namespace
}  // namespace purrlo::app
