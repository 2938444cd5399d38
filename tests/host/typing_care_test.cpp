/*
 * Checks persist_typing_care_message against a fake chat server whose answer for a path is set by
 * each test. On success the caller gets the text the server saved, and the recorded request shows
 * what was sent. On failure the error is text in the user's language, taken from the server where
 * it gives a usable one.
 */
#include "cloud/ai_chat/typing_care.h"

#include <gtest/gtest.h>

#include "conversations_fixture.h"

namespace purrlo::cloud {
namespace {

TEST_F(ConversationsTest, typing_care_is_saved_and_answers_the_saved_text) {
  answer("/api/chat/conversations/c-1/typing-care",
         json{{"status", 200}, {"data", {{"content", "休息一下吧"}}}});
  auto saved = persist_typing_care_message(auth, "c-1", "歇会儿", "t-9", options);
  ASSERT_TRUE(saved.ok()) << saved.error();
  // The reply differs from the text sent, so handing back the argument would fail here.
  EXPECT_EQ(*saved, "休息一下吧");
  const auto request = requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, R"({"content":"歇会儿","trigger_id":"t-9"})");
  EXPECT_EQ(request.authorization, "Bearer " + *auth.get());
}

TEST_F(ConversationsTest, typing_care_failures) {
  const std::string path = "/api/chat/conversations/c-1/typing-care";
  struct Case {
    std::string name;
    std::string conversation;
    int status;
    std::string body;
    std::string expected;
  };
  // The status inside the body decides, apart from HTTP's own: it must be the integer 200, so
  // 200.0 is refused although content is present. A msg that is not text, like the number 3, gives
  // way to the general message. A conversation of two spaces counts as blank.
  const std::vector<Case> cases{
      {"blank conversation", "  ", 200, "{}", "请先选择要对话的宠物"},
      {"error status", "c-1", 500, "{}",
       "保存键盘关怀消息失败：HTTP status server error (500 Internal Server Error) for url (" +
           server.origin() + path + ")"},
      {"not JSON", "c-1", 200, "x", "键盘关怀消息返回格式错误"},
      {"no content", "c-1", 200, R"({"status":200,"data":{}})", "键盘关怀消息内容缺失"},
      {"status 200 as a fraction", "c-1", 200, R"({"status":200.0,"data":{"content":"x"}})",
       "键盘关怀消息保存失败"},
      {"refused with a message", "c-1", 200, R"({"status":400,"msg":"今天已经关怀过了"})",
       "今天已经关怀过了"},
      {"refused without a message", "c-1", 200, R"({"status":400,"msg":3})",
       "键盘关怀消息保存失败"},
  };
  for (const auto& test : cases) {
    answer(path, test.status, test.body);
    auto saved = persist_typing_care_message(auth, test.conversation, "c", "t", options);
    ASSERT_FALSE(saved.ok()) << test.name;
    EXPECT_EQ(saved.error(), test.expected) << test.name;
  }
}

}  // namespace
}  // namespace purrlo::cloud
