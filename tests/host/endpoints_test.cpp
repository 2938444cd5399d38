#include "cloud/endpoints.h"

#include <gtest/gtest.h>

#include "cloud/envelope.h"
#include "app/build_settings.h"
#include "loopback_servers.h"

namespace purrlo::cloud {
namespace {

using testing_support::ScopedEnvironment;

std::string built_in_base() {
  std::string base(app::build_settings().ai_server_url);
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  return base;
}

struct BaseCase {
  const char* name;
  std::optional<std::string> variable;
  std::string expected;  // "<built-in>" for the built-in address
};

TEST(BaseUrl, follows_the_environment_and_drops_every_trailing_slash) {
  const std::vector<BaseCase> cases{
      {"unset", std::nullopt, "<built-in>"},
      {"not UTF-8", std::string("http://\xff\xfe/"), "<built-in>"},
      {"plain", "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"one slash", "http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"two slashes", "http://127.0.0.1:8080//", "http://127.0.0.1:8080"},
      {"path kept", "https://ai.example/v1/", "https://ai.example/v1"},
      {"empty", "", ""},
      {"blanks kept", " http://x/ ", " http://x/ "},
  };
  for (const auto& test : cases) {
    ScopedEnvironment environment(kAiServerUrlVariable, test.variable);
    const std::string expected = test.expected == "<built-in>" ? built_in_base() : test.expected;
    EXPECT_EQ(base_url(), expected) << test.name;
  }
}

TEST(AbsoluteAiUrl, joins_service_paths_to_the_base_with_one_slash) {
  ScopedEnvironment environment(kAiServerUrlVariable, "http://127.0.0.1:9/");
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", ""},
      {"/a.png", "http://127.0.0.1:9/a.png"},
      {"a.png", "http://127.0.0.1:9/a.png"},
      {"//cdn/a.png", "http://127.0.0.1:9/cdn/a.png"},
      {"http://other/a.png", "http://other/a.png"},
      {"https://other/a.png", "https://other/a.png"},
      {"data:image/png;base64,AAAA", "data:image/png;base64,AAAA"},
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(absolute_ai_url(path), expected) << path;
}

TEST(AbsoluteAiUrl, with_an_empty_base_gives_a_bare_path) {
  ScopedEnvironment environment(kAiServerUrlVariable, "");
  EXPECT_EQ(absolute_ai_url("x/y"), "/x/y");
}

TEST(AbsoluteMediaUrl, accepts_only_https_on_exactly_the_media_host) {
  const std::string origin = media_origin();
  const std::string host = media_host_name();
  ASSERT_FALSE(host.empty());
  struct Case {
    std::string path;
    std::optional<std::string> accepted;  // the answer, or none for a refusal
    std::string message;
  };
  const std::vector<Case> cases{
      {"/snap/1.jpg", origin + "/snap/1.jpg", ""},
      {"https://" + host + "/live/a.m3u8?x=1", "https://" + host + "/live/a.m3u8?x=1", ""},
      {"https://" + host + ":443/a", "https://" + host + ":443/a", ""},
      {"", std::nullopt, "媒体地址无效"},
      {"snap/1.jpg", std::nullopt, "媒体地址无效"},
      {"not a url", std::nullopt, "媒体地址无效"},
      {"http://" + host + "/a.jpg", std::nullopt, "媒体来源不受信任"},
      {"https://sub." + host + "/a.jpg", std::nullopt, "媒体来源不受信任"},
      {"https://" + host + ".evil.example/a.jpg", std::nullopt, "媒体来源不受信任"},
      {"https://other.example/a.jpg", std::nullopt, "媒体来源不受信任"},
      {"data:image/png;base64,AAAA", std::nullopt, "媒体来源不受信任"},
      // The web view reads "\" as "/" and drops tabs: the first and last would load from
      // evil.example.
      {"https://evil.example\\@" + host + "/a.jpg", std::nullopt, "媒体地址无效"},
      {"/\\evil.example/a.jpg", std::nullopt, "媒体地址无效"},
      {"https://" + host + "/a b.jpg", std::nullopt, "媒体地址无效"},
      {"https://ev\til.example@" + host + "/a.jpg", std::nullopt, "媒体地址无效"},
  };
  for (const auto& test : cases) {
    auto result = absolute_media_url(test.path);
    if (test.accepted) {
      ASSERT_TRUE(result.ok()) << test.path << ": " << result.error();
      EXPECT_EQ(*result, *test.accepted);
    } else {
      ASSERT_FALSE(result.ok()) << test.path;
      EXPECT_EQ(result.error(), test.message) << test.path;
    }
  }
}

TEST(MayCarryToken, only_the_ai_origin_and_the_media_host) {
  ScopedEnvironment environment(kAiServerUrlVariable, "http://127.0.0.1:8080/");
  const std::string host = media_host_name();
  const std::vector<std::pair<std::string, bool>> cases{
      {"http://127.0.0.1:8080/api/user", true},
      {"HTTP://127.0.0.1:8080/x", true},
      {"http://127.0.0.1:8081/api/user", false},
      {"https://127.0.0.1:8080/api/user", false},
      {"http://localhost:8080/api/user", false},
      {"https://" + host + "/api/app/cameras", true},
      {"http://" + host + "/api/app/cameras", false},
      {"https://cdn.example/bundle.zip", false},
      {"not a url", false},
  };
  for (const auto& [url, allowed] : cases)
    EXPECT_EQ(may_carry_token(url), allowed) << url;
}

TEST(EncodePathSegment, keeps_ids_and_neutralises_everything_that_changes_the_path) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"3f6c-AB_9.x~", "3f6c-AB_9.x~"}, {"a/b", "a%2Fb"},    {"..", "%2E%2E"}, {".", "%2E"},
      {"x?y#z", "x%3Fy%23z"},           {"猫", "%E7%8C%AB"}, {"a b", "a%20b"},
  };
  for (const auto& [segment, encoded] : cases)
    EXPECT_EQ(encode_path_segment(segment), encoded);
}

TEST(StrictEnvelope, requires_all_three_members_with_their_types) {
  const std::vector<std::pair<std::string, std::string>> refused{
      {R"({"msg":"ok","data":{}})", "missing member \"status\""},
      {R"({"status":"200","msg":"ok","data":{}})", "invalid type for \"status\""},
      {R"({"status":200.0,"msg":"ok","data":{}})", "invalid type for \"status\""},
      {R"({"status":200,"data":{}})", "missing member \"msg\""},
      {R"({"status":200,"msg":null,"data":{}})", "invalid type for \"msg\""},
      {R"({"status":200,"msg":"ok"})", "missing member \"data\""},
      {R"([1,2])", "expected an object"},
      {R"({"status":)", "parse error"},
  };
  for (const auto& [body, message] : refused) {
    auto envelope = read_strict_envelope_members(body);
    ASSERT_FALSE(envelope.ok()) << body;
    EXPECT_NE(envelope.error().find(message), std::string::npos)
        << body << " → " << envelope.error();
    EXPECT_EQ(envelope.error().find("[json.exception"), std::string::npos) << envelope.error();
  }
  auto accepted = read_strict_envelope_members(R"({"status":110002,"msg":"x","data":null})");
  ASSERT_TRUE(accepted.ok()) << accepted.error();
  EXPECT_EQ(accepted->status, 110002);
  EXPECT_TRUE(accepted->data.is_null());
}

TEST(LooseEnvelope, counts_only_the_integer_200_as_success_and_reads_pointers) {
  const std::vector<std::pair<std::string, bool>> statuses{
      {R"({"status":200})", true},
      {R"({"status":200.0})", false},
      {R"({"status":"200"})", false},
      {R"({"msg":"x"})", false},
      {R"([200])", false},
      {R"({"status":201})", false},
  };
  for (const auto& [body, success] : statuses)
    EXPECT_EQ(is_success_status(*parse_json(body)), success) << body;

  const auto answer = *parse_json(R"({"data":{"content":"喵","n":1,"list":[{"a":"b"}]}})");
  EXPECT_EQ(string_at(answer, "/data/content"), "喵");
  EXPECT_EQ(string_at(answer, "/data/n"), std::nullopt);
  EXPECT_EQ(string_at(answer, "/data/list/0/a"), "b");
  EXPECT_EQ(string_at(answer, "/data/missing"), std::nullopt);
  EXPECT_EQ(value_at(answer, "no leading slash"), nullptr);
}

TEST(JsonText, writes_request_members_in_ascending_key_order) {
  const nlohmann::json body{{"poll_token", "p"}, {"device_id", "d"}, {"a_first", 1}};
  EXPECT_EQ(to_json_text(body), R"({"a_first":1,"device_id":"d","poll_token":"p"})");
}

}  // namespace
}  // namespace purrlo::cloud
