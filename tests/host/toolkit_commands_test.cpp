/*
 * Runs the toolkit commands against a fake toolkit, by name and with JSON arguments as a page in a
 * labelled window would, then checks the JSON text answered and what the fake recorded. The
 * fixture wires the whole route: the toolkit's invoke handler passes a call to the dispatcher,
 * which finds it among the command rows. It opens two windows, so a test can show that a command
 * acts on its caller and leaves the other window alone. The last test skips that route and calls
 * the toolkit directly from a second thread, which has to end the process.
 */
#include "app/toolkit_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/command_rows.h"
#include "bridge/dispatcher.h"
#include "bridge/worker_pool.h"
#include "pet_window/motion_queue.h"
#include "platform/fake/fake_toolkit.h"

namespace purrlo::app {
namespace {

using platform::FakeToolkit;

class ToolkitCommandsTest : public testing::Test {
 protected:
  FakeToolkit toolkit;
  pet_window::MotionQueue motions{toolkit};
  bridge::WorkerPool workers;
  // Declared last because its initializer uses the members above; it is therefore also destroyed
  // first, before the pool, the motion queue and the toolkit.
  bridge::Dispatcher dispatcher{
      workers, app::command_rows(toolkit, app::ManagedStates::create_empty(), motions)};

  void SetUp() override {
    toolkit.set_invoke_handler([this](platform::Invocation invocation, platform::Reply reply) {
      dispatcher.dispatch(std::move(invocation), std::move(reply));
    });
    for (const char* label : {"main", "pet-chat"}) {
      platform::WindowDefinition definition;
      definition.label = label;
      definition.title = std::string("Purrlo ") + label;
      // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
      // window missing.
      ASSERT_TRUE(toolkit.create_window(definition).ok());
    }
  }
};

TEST_F(ToolkitCommandsTest, set_title_retitles_the_calling_window_only) {
  auto answer =
      toolkit.invoke("main", "toolkit:window_set_title", R"({"title":"Purrlo · 24fps frames"})");
  // Nothing waits between invoke and this check, so the command has to answer before invoke
  // returns.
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

TEST_F(ToolkitCommandsTest, window_sight_answers_how_the_calling_window_shows) {
  // Only main is changed; pet-chat keeps the fake's defaults, so mixing up the two windows would
  // swap the answers below.
  toolkit.window("main").sight = {.seen = false, .cut_out = true};
  auto main = toolkit.invoke("main", "toolkit:window_sight", "{}");
  auto chat = toolkit.invoke("pet-chat", "toolkit:window_sight", "{}");
  ASSERT_TRUE(main->ok && chat->ok) << main->value << chat->value;
  EXPECT_EQ(main->value, R"({"seen":false,"cutOut":true})");
  EXPECT_EQ(chat->value, R"({"seen":true,"cutOut":false})");
}

TEST_F(ToolkitCommandsTest, picture_shown_reaches_the_calling_window_with_its_key) {
  for (const char* args : {R"({"key":"pet/a.png|0,0"})", R"({"key":""})"}) {
    auto answer = toolkit.invoke("main", "toolkit:picture_shown", args);
    ASSERT_TRUE(answer->ok) << answer->value;
  }
  auto missing = toolkit.invoke("main", "toolkit:picture_shown", "{}");
  EXPECT_FALSE(missing->ok);
  // Both accepted keys are kept in call order, and the refused call without a key added nothing.
  EXPECT_EQ(toolkit.window("main").pictures, (std::vector<std::string>{"pet/a.png|0,0", ""}));
  EXPECT_TRUE(toolkit.window("pet-chat").pictures.empty());
}

TEST_F(ToolkitCommandsTest, file_dialog_answers_the_chosen_path_or_null) {
  struct Case {
    std::optional<std::filesystem::path> chosen;
    std::string answer;
  };
  // The answer is JSON and so must be UTF-8: the bytes ff and fe each become one U+FFFD, written
  // ef bf bd. No chosen file is still a successful call and answers null.
  const Case cases[] = {
      {std::filesystem::path("/home/u/图片/猫.jpg"), R"("/home/u/图片/猫.jpg")"},
      // A name that is not UTF-8 must not throw inside the dialog's callback.
      {std::filesystem::path("/home/u/\xff\xfe.png"), "\"/home/u/\xef\xbf\xbd\xef\xbf\xbd.png\""},
      {std::nullopt, "null"},
  };
  for (const auto& c : cases) {
    toolkit.next_dialog_answer = c.chosen;
    auto answer = toolkit.invoke("pet-chat", "toolkit:open_file_dialog",
                                 R"({"filterName":"图片","extensions":"jpg,png"})");
    ASSERT_TRUE(answer->answered);
    EXPECT_TRUE(answer->ok) << answer->value;
    EXPECT_EQ(answer->value, c.answer);
    // The reply may be used once only, also when the name had to be repaired.
    EXPECT_EQ(answer->times, 1);
  }
}

using ToolkitCommandsDeathTest = ToolkitCommandsTest;

TEST_F(ToolkitCommandsDeathTest, a_window_operation_off_the_loop_thread_fails_the_test) {
  // This style runs the test binary anew for the dying statement instead of carrying on in a bare
  // fork, which matters when other threads may exist.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_DEATH(std::thread([this] { (void)toolkit.hide("main"); }).join(),
               "hide called off the event-loop thread");
  // The death happened in a child process, so here the window is still there and the loop thread
  // may hide it.
  EXPECT_EQ(toolkit.hide("main").ok(), true);
}

}  // namespace
}  // namespace purrlo::app
