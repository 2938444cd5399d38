/*
 * Checks how the conversation calls turn service answers into values or user-facing error texts,
 * with a local HTTP server in place of the service. A test plants an answer for a path with
 * answer(), makes the call with the fixture's auth and options, then compares the result and,
 * where it matters, the logged requests. The log is shared by everything in a test, so those that
 * compare all of it call forget_requests() first. Most cases are table rows run in a loop, where a
 * later answer for a path takes the place of the earlier one. The last test stands outside the
 * fixture because it needs a port where nothing listens.
 */
#include "cloud/ai_chat/conversations.h"

#include "cloud/ai_chat/chat_media_upload.h"
#include "cloud/ai_chat/typing_care.h"

#include <gtest/gtest.h>

#include "cloud/service_call.h"
#include "conversations_fixture.h"

namespace purrlo::cloud {
namespace {

// A small manifest that counts as ready: its "actionBundles" object sits inside "data" and has one
// entry. With no entries the same shape is not ready, as a row of the readiness test shows.
const json kReadyManifest{{"status", 200}, {"data", {{"actionBundles", {{"idle", "x"}}}}}};

// The places are tried in a fixed order: "list" in "data", "conversations" in "data", "data"
// itself, then "list" at the top. The first match wins even when it is empty.
TEST_F(ConversationsTest, the_list_is_found_by_pointer_then_member) {
  const json item{{"conversation_id", "c1"}};
  struct Case {
    std::string name;
    json answer;
    std::optional<std::size_t> count;  // none: fails with the no-conversation message
  };
  // Where two places compete, their lengths differ, so the count tells which was read. With an
  // empty data.list beside one entry in data.conversations the expected 0 shows that an empty
  // array ends the search; with one entry in "data" and two in the top "list", 1 shows that "data"
  // won.
  const std::vector<Case> cases{
      {"data.list", {{"status", 200}, {"data", {{"list", {item, item}}}}}, 2},
      {"data.list before data.conversations",
       {{"data", {{"conversations", {item}}, {"list", json::array()}}}},
       0},
      {"data.conversations", {{"data", {{"conversations", {item}}}}}, 1},
      {"data itself", {{"data", {item, item, item}}}, 3},
      {"list at the top", {{"list", {item}}}, 1},
      {"data before list", {{"data", {item}}, {"list", {item, item}}}, 1},
      {"an empty list is no error", {{"status", 200}, {"data", {{"list", json::array()}}}}, 0},
      {"data without list or conversations", {{"data", {{"other", 1}}}}, std::nullopt},
      {"a list that is not an array", {{"data", {{"list", {{"a", 1}}}}}}, std::nullopt},
      {"nothing at all", json::object(), std::nullopt},
      {"not an object", json::array({item}), std::nullopt},
  };
  for (const auto& test : cases) {
    answer("/api/chat/conversations", test.answer);
    auto list = list_pet_conversations(auth, options);
    if (test.count) {
      // ASSERT rather than EXPECT, because the next line reads through the result and needs a
      // value there. A failure also ends the remaining rows, hence the row name in the message.
      ASSERT_TRUE(list.ok()) << test.name << ": " << list.error();
      EXPECT_EQ(list->size(), *test.count) << test.name;
    } else {
      ASSERT_FALSE(list.ok()) << test.name;
      EXPECT_EQ(list.error(), "当前账号还没有宠物会话") << test.name;
    }
  }
}

// No manifest is planted in this test, so each expected entry has its readiness flag false and the
// rows look at the mapping alone.
TEST_F(ConversationsTest, items_map_to_conversations) {
  // Relative picture paths come back joined to the server's origin, so the expected "/a/b.png" has
  // to be built from the running server. Absolute addresses are left alone.
  const std::string origin = server.origin();
  struct Case {
    std::string name;
    json item;
    // None means the item is dropped from the list while the call as a whole still succeeds.
    std::optional<PetConversation> expected;
  };
  // Mostly the presence of a member decides, not its usefulness. "title" is used when "nickname"
  // is absent, but a nickname of "" stays "" and a nickname of 5 gives the default name instead of
  // "t"; likewise a numeric "pet_type" gives "" although "species" is "dog". The avatar differs:
  // an empty one falls through to the media items, where the video is passed over and "/a.png" is
  // taken as the first image. The unread count 18446744073709551615 does not fit a signed 64-bit
  // number and becomes 0, while -2 is kept.
  const std::vector<Case> cases{
      {"every member",
       {{"conversation_id", "c1"},
        {"id", "ignored"},
        {"nickname", "豆豆"},
        {"title", "t"},
        {"pet_identity_id", "p1"},
        {"avatar", "/a/b.png"},
        {"pet_type", "cat"},
        {"species", "dog"},
        {"breed", "英短"},
        {"unread_count", 3}},
       PetConversation{"c1", "豆豆", "p1", origin + "/a/b.png", "cat", "英短", false, 3}},
      {"id and title stand in",
       {{"id", "c2"}, {"title", "标题"}, {"species", "dog"}},
       PetConversation{"c2", "标题", "", "", "dog", "", false, 0}},
      {"an empty nickname stays empty",
       {{"id", "c3"}, {"nickname", ""}, {"title", "t"}},
       PetConversation{"c3", "", "", "", "", "", false, 0}},
      {"a nickname that is not a string gives the default",
       {{"id", "c4"}, {"nickname", 5}, {"title", "t"}},
       PetConversation{"c4", "宠物", "", "", "", "", false, 0}},
      {"no name at all", {{"id", "c5"}}, PetConversation{"c5", "宠物", "", "", "", "", false, 0}},
      {"avatar from the first image of the media items",
       {{"id", "c6"},
        {"avatar", ""},
        {"media_items",
         {{{"type", "video"}, {"url", "/v.mp4"}},
          {{"type", "image"}, {"url", "/a.png"}},
          {{"type", "image"}, {"url", "/b.png"}}}}},
       PetConversation{"c6", "宠物", "", origin + "/a.png", "", "", false, 0}},
      {"absolute avatars stay as they are",
       {{"id", "c7"}, {"avatar", "https://cdn.example/x.png"}},
       PetConversation{"c7", "宠物", "", "https://cdn.example/x.png", "", "", false, 0}},
      {"a pet type that is not a string is empty; species is not consulted",
       {{"id", "c8"}, {"pet_type", 1}, {"species", "dog"}, {"breed", 2}},
       PetConversation{"c8", "宠物", "", "", "", "", false, 0}},
      {"unread counts: a fraction is 0",
       {{"id", "c9"}, {"unread_count", 2.5}},
       PetConversation{"c9", "宠物", "", "", "", "", false, 0}},
      {"unread counts: beyond 64 bits is 0",
       {{"id", "c10"}, {"unread_count", 18446744073709551615ull}},
       PetConversation{"c10", "宠物", "", "", "", "", false, 0}},
      {"unread counts: negative stays",
       {{"id", "c11"}, {"unread_count", -2}},
       PetConversation{"c11", "宠物", "", "", "", "", false, -2}},
      {"an id that is not a string is skipped",
       {{"conversation_id", 5}, {"id", "x"}},
       std::nullopt},
      {"no id is skipped", {{"nickname", "n"}}, std::nullopt},
  };
  for (const auto& test : cases) {
    answer("/api/chat/conversations", {{"data", {{"list", {test.item}}}}});
    auto list = list_pet_conversations(auth, options);
    ASSERT_TRUE(list.ok()) << test.name << ": " << list.error();
    // A dropped item must leave an empty list, and the continue keeps front() from being called on
    // it.
    if (!test.expected) {
      EXPECT_TRUE(list->empty()) << test.name;
      continue;
    }
    ASSERT_EQ(list->size(), 1u) << test.name;
    // The whole entry is compared at once, so the JSON text is printed to show which member
    // differs.
    EXPECT_EQ(list->front(), *test.expected)
        << test.name << ": " << bridge::answer_json(list->front());
  }
}

// Each row answers the list with one bare entry and varies only the manifest. A bad manifest must
// cost the entry its ready flag and nothing more: the list call still succeeds with one entry.
TEST_F(ConversationsTest, readiness_is_checked_per_entry) {
  struct Case {
    std::string name;
    int status;
    std::string manifest;
    bool ready;
  };
  // The full set of eight actions. The rows that need an incomplete set use a copy with "play"
  // taken out, so one absent action is all that separates the two.
  const json all_actions{{"idle", 1}, {"petting", 1}, {"sleep", 1}, {"walk", 1},
                         {"eat", 1},  {"drink", 1},   {"play", 1},  {"alert", 1}};
  json without_play = all_actions;
  without_play.erase("play");
  // There are two ways to be ready: a non-empty "actionBundles", or "complete" as the boolean true
  // together with either all eight actions or a "frameBundle" member. For the latter, presence is
  // enough, so null counts. The text "true" is not accepted for "complete", and a frame bundle
  // does not make up for "complete" being false. A ready body under status 500 is still not ready.
  const std::vector<Case> cases{
      {"action bundles", 200, kReadyManifest.dump(), true},
      {"action bundles without the envelope", 200, R"({"actionBundles":{"idle":{}}})", true},
      {"empty action bundles", 200, R"({"data":{"actionBundles":{}}})", false},
      {"complete with every action", 200,
       json{{"data", {{"complete", true}, {"actions", all_actions}}}}.dump(), true},
      {"complete without play", 200,
       json{{"data", {{"complete", true}, {"actions", without_play}}}}.dump(), false},
      {"complete without play but a null frame bundle", 200,
       json{{"data", {{"complete", true}, {"actions", without_play}, {"frameBundle", nullptr}}}}
           .dump(),
       true},
      {"not complete", 200,
       json{{"data", {{"complete", false}, {"actions", all_actions}, {"frameBundle", 1}}}}.dump(),
       false},
      {"complete as text", 200, json{{"data", {{"complete", "true"}, {"frameBundle", 1}}}}.dump(),
       false},
      {"an error status", 500, kReadyManifest.dump(), false},
      {"not JSON", 200, "<html>", false},
  };
  for (const auto& test : cases) {
    answer("/api/chat/conversations", {{"data", {{"list", {{{"id", "c1"}}}}}}});
    // The manifest goes in as status and raw text because the rows include an error status and a
    // body that is not JSON.
    answer("/api/pet-animations/c1/manifest", test.status, test.manifest);
    auto list = list_pet_conversations(auth, options);
    ASSERT_TRUE(list.ok()) << test.name << ": " << list.error();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().animation_ready, test.ready) << test.name;
    // A ready entry without its own pet id takes the key it was checked by.
    EXPECT_EQ(list->front().pet_identity_id, test.ready ? "c1" : "") << test.name;
  }
}

// Five entries, each with a different key: a pet id that wins over the conversation id, no pet id,
// an empty pet id that falls back to "c3", no usable id at all, and an id with slashes. Manifests
// are planted for p1 and c3 only, so exactly the first and third entries become ready.
TEST_F(ConversationsTest, readiness_asks_by_pet_id_else_conversation_id_in_list_order) {
  answer("/api/chat/conversations", {{"data",
                                      {{"list",
                                        {{{"id", "c1"}, {"pet_identity_id", "p1"}},
                                         {{"id", "c2"}},
                                         {{"id", "c3"}, {"pet_identity_id", ""}},
                                         {{"id", ""}},
                                         {{"id", "c/../x"}}}}}}});
  answer("/api/pet-animations/p1/manifest", kReadyManifest);
  answer("/api/pet-animations/c3/manifest", kReadyManifest);
  // Clears what the set-up may have logged, so that the comparison of targets below begins with
  // the list request.
  forget_requests();
  auto list = list_pet_conversations(auth, options);
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 5u);
  EXPECT_EQ((std::vector<bool>{(*list)[0].animation_ready, (*list)[1].animation_ready,
                               (*list)[2].animation_ready, (*list)[3].animation_ready,
                               (*list)[4].animation_ready}),
            (std::vector<bool>{true, false, true, false, false}));
  EXPECT_EQ((*list)[0].pet_identity_id, "p1");
  EXPECT_EQ((*list)[2].pet_identity_id, "c3");
  // Comparing the whole vector fixes both the order and the number of requests. Five entries lead
  // to four manifest requests, since the entry with the empty id stays in the list but is not
  // asked about.
  std::vector<std::string> targets;
  for (const auto& request : requests()) {
    targets.push_back(request.target);
    EXPECT_EQ(request.authorization, "Bearer " + *auth.get()) << request.target;
  }
  // An id with a "/" stays inside its path segment.
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "/api/chat/conversations", "/api/pet-animations/p1/manifest",
                         "/api/pet-animations/c2/manifest", "/api/pet-animations/c3/manifest",
                         "/api/pet-animations/c%2F..%2Fx/manifest"}));
}

// Separates a refused request, whose message carries the status and address, from a body that
// cannot be used, which has one fixed message.
TEST_F(ConversationsTest, list_failures) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  // The body with 5 MiB of spaces is valid JSON with an empty list, so only its size can make it
  // fail. The nested brackets take just 200,000 bytes; a shallow array at the top gives the
  // no-conversation message, so the format message here shows that the depth was refused.
  const std::vector<Case> cases{
      {503, "{}",
       "获取宠物会话失败：HTTP status server error (503 Service Unavailable) for url (" +
           server.origin() + "/api/chat/conversations)"},
      {200, "not json", "宠物会话数据格式错误"},
      {200, R"({"data":{"list":[)" + std::string(5 * 1024 * 1024, ' ') + "]}}",
       "宠物会话数据格式错误"},
      {200, std::string(100000, '[') + std::string(100000, ']'), "宠物会话数据格式错误"},
  };
  for (const auto& test : cases) {
    answer("/api/chat/conversations", test.status, test.body);
    auto list = list_pet_conversations(auth, options);
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error(), test.expected);
  }
}

// Four items go in and three come out, because the system message is dropped; the greeting is
// added last and makes four again.
TEST_F(ConversationsTest, history_maps_messages_and_appends_the_greeting) {
  // The third item has no id, a numeric content and a fractional time, which turn into
  // "history-2", "" and 0. The last has a numeric id, which is replaced by "history-3". The
  // evidence has "z" before "a" so that any sorting of its members would show.
  answer(
      "/session", 200,
      R"({"messages":[)"
      R"({"id":"m1","role":"user","content":"hi","created_at":1700000000000,"image":"/u/p.jpg","media_type":"image"},)"
      R"({"role":"system","content":"skip me"},)"
      R"({"role":"assistant","content":5,"created_at":1.5,"meta":{"petEventEvidence":{"events":[{"z":1,"a":2}]}}},)"
      R"({"id":7,"role":"assistant","content":"ok","image":"https://x.example/i.png"})"
      R"(],"greeting":"欢迎回来"})");
  // Read before the call, this gives a lower bound for the greeting's time, which is taken from
  // the clock during the call.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The blanks around the id must be trimmed; the request target checked at the end has "c-1"
  // without them.
  auto messages = load_pet_conversation(auth, "  c-1 ", options);
  ASSERT_TRUE(messages.ok()) << messages.error();
  ASSERT_EQ(messages->size(), 4u);
  // Comparing the text rather than the fields also fixes the order of the members and shows that
  // absent evidence is written as null.
  EXPECT_EQ(bridge::answer_json((*messages)[0]),
            R"({"id":"m1","role":"user","text":"hi","createdAt":1700000000000,)"
            R"("petEventEvidence":null,"mediaUrl":")" +
                server.origin() + R"(/u/p.jpg","mediaType":"image"})");
  // The skipped system item still counts for the default ids.
  EXPECT_EQ(bridge::answer_json((*messages)[1]),
            R"({"id":"history-2","role":"assistant","text":"","createdAt":0,)"
            R"("petEventEvidence":{"events":[{"z":1,"a":2}]},"mediaUrl":"","mediaType":""})");
  EXPECT_EQ((*messages)[2].id, "history-3");
  EXPECT_EQ((*messages)[2].media_url, "https://x.example/i.png");
  const auto& greeting = (*messages)[3];
  // The pattern demands plain digits after the prefix, and the next check ties them to created_at,
  // so id and time must come from one reading of the clock.
  EXPECT_TRUE(std::regex_match(greeting.id, std::regex("greeting-[0-9]+")));
  EXPECT_EQ(greeting.id, "greeting-" + std::to_string(greeting.created_at));
  EXPECT_GE(greeting.created_at, before);
  EXPECT_EQ(greeting.role, "assistant");
  EXPECT_EQ(greeting.text, "欢迎回来");
  EXPECT_EQ(greeting.pet_event_evidence_json, "null");
  EXPECT_EQ(requests().back().target, "/session?conversation_id=c-1");
}

// Rows with a count expect success and leave the error empty; rows without one expect exactly the
// given message.
TEST_F(ConversationsTest, history_edge_answers) {
  struct Case {
    std::string name;
    std::string id;
    int status;
    std::string body;
    std::optional<std::size_t> count;
    std::string error;
  };
  // Members of the wrong type count as absent: an object for "messages" and the number 7 as
  // greeting give an empty history, not an error. The blank id includes U+3000, the wide space, so
  // trimming has to go beyond ASCII. Evidence nested too deep fails the whole history, not just
  // its message. In the last row the greeting alone fills kMaxServiceBody and the 15 characters
  // around it push the body over the cap.
  const std::vector<Case> cases{
      {"no messages and an empty greeting", "c", 200, R"({"greeting":""})", 0, ""},
      {"messages not an array", "c", 200, R"({"messages":{"a":1},"greeting":7})", 0, ""},
      {"only the greeting", "c", 200, R"({"greeting":"hi"})", 1, ""},
      {"blank id", " \u3000", 200, "{}", std::nullopt, "请先选择要对话的宠物"},
      {"error status", "c", 404, "{}", std::nullopt,
       "宠物聊天记录加载失败：HTTP status client error (404 Not Found) for url (" +
           server.origin() + "/session?conversation_id=c)"},
      {"not JSON", "c", 200, "nope", std::nullopt, "宠物聊天记录格式异常"},
      {"evidence nested 100 000 deep", "c", 200,
       R"({"messages":[{"role":"assistant","content":"a","meta":{"petEventEvidence":)" +
           std::string(100000, '[') + std::string(100000, ']') + "}}]}",
       std::nullopt, "宠物聊天记录格式异常"},
      {"a history longer than the cap", "c", 200,
       R"({"greeting":")" + std::string(kMaxServiceBody, 'a') + R"("})", std::nullopt,
       "宠物聊天记录格式异常"},
  };
  for (const auto& test : cases) {
    answer("/session", test.status, test.body);
    auto messages = load_pet_conversation(auth, test.id, options);
    if (test.count) {
      ASSERT_TRUE(messages.ok()) << test.name << ": " << messages.error();
      EXPECT_EQ(messages->size(), *test.count) << test.name;
    } else {
      ASSERT_FALSE(messages.ok()) << test.name;
      EXPECT_EQ(messages.error(), test.error) << test.name;
    }
  }
}

// "&", "=" and "#" would end the value or begin a fragment if sent raw. They must arrive as %26,
// %3D and %23, so the whole id remains one query value.
TEST_F(ConversationsTest, a_history_id_cannot_add_query_members) {
  answer("/session", 200, "{}");
  ASSERT_TRUE(load_pet_conversation(auth, "c&admin=1#x", options).ok());
  EXPECT_EQ(requests().back().target, "/session?conversation_id=c%26admin%3D1%23x");
}

// The login is checked before anything else in all four calls, so they share one message and send
// no request.
TEST_F(ConversationsTest, signed_out_calls_ask_nobody) {
  ASSERT_TRUE(auth.sign_out().ok());
  // Comes after sign_out so that whatever signing out may have sent is not counted against the
  // calls below.
  forget_requests();
  // This test creates no a.png, so the upload must report the absent login ahead of any trouble
  // with the file.
  const std::vector<std::string> errors{
      list_pet_conversations(auth, options).error(),
      load_pet_conversation(auth, "c", options).error(),
      persist_typing_care_message(auth, "c", "x", "t", options).error(),
      upload_chat_media(auth, directory.path() / "a.png", options).error(),
  };
  for (const auto& message : errors)
    EXPECT_EQ(message, "请先扫码登录");
  EXPECT_TRUE(requests().empty());
}

// The calls leave out the options argument here, so they take the server address from the
// environment variable set below.
TEST(ConversationsOffline, an_unreachable_service_has_each_calls_message) {
  // The server lives only inside the inner block. Leaving it frees the port, which gives a number
  // that was valid a moment ago and now has no listener.
  int port = 0;
  {
    FakeHttpServer closed;
    port = closed.port();
  }
  ScopedEnvironment base(kAiServerUrlVariable, "http://127.0.0.1:" + std::to_string(port));
  TemporaryDirectory directory;
  AuthState auth;
  // The login is saved into the temporary folder. Without a saved login the calls would stop at
  // the sign-in message and never try to connect.
  auth.set_storage_dir(directory.path());
  ASSERT_TRUE(auth.save(token_for(auth.device_id().value())).ok());
  // The inner braces close the stream, so the bytes are written out before the upload looks at the
  // file.
  const auto photo = directory.path() / "a.png";
  { std::ofstream(photo) << "png"; }
  EXPECT_EQ(list_pet_conversations(auth).error(), "无法连接 AI 服务");
  EXPECT_EQ(load_pet_conversation(auth, "c").error(), "宠物聊天记录暂时无法加载");
  EXPECT_EQ(persist_typing_care_message(auth, "c", "x", "t").error(), "无法保存键盘关怀消息");
  EXPECT_EQ(upload_chat_media(auth, photo).error(), "照片或视频上传失败，请检查网络");
}

}  // namespace
}  // namespace purrlo::cloud
