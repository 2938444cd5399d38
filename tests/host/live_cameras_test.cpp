/*
 * Checks how camera lists and playback addresses are fetched with the saved sign-in, validated,
 * and turned into results or user-facing messages. The fixture points the process-wide media
 * origin at a loopback server and saves a token made for this device's id. A test picks the reply
 * with answer(), and one catch-all handler returns it and records the path and Authorization
 * header it saw. Each failure table runs against a single sign-in, which must still be there at
 * the end. The offline test does its own setup because it needs a port on which nobody listens.
 */
#include "cloud/cameras/live_cameras.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/answer_json.h"
#include "cloud/auth_state/auth_state.h"
#include "cloud/endpoints.h"
#include "login_tokens.h"
#include "loopback_servers.h"

namespace purrlo::cloud {
namespace {

using nlohmann::json;
using testing_support::FakeHttpServer;
using testing_support::TemporaryDirectory;
using testing_support::token_for;

// The media host is this test's loopback server. Addresses the live window may load must still
// be https on its host name, 127.0.0.1.
class LiveCamerasTest : public testing::Test {
 protected:
  FakeHttpServer server;
  // Copied when the fixture is constructed, before SetUp replaces the origins, so TearDown can put
  // the real ones back for later tests in the process.
  ServiceOrigins saved = service_origins();
  TemporaryDirectory directory;
  AuthState auth;
  // No connect limit, and 5 seconds as the time limit.
  CameraOptions options{{std::nullopt, std::chrono::milliseconds(5000)}};
  // Guards the reply and the recorded requests, because the handler runs on a server thread while
  // the test thread calls answer() and request_count().
  std::mutex lock;
  std::vector<std::string> targets;
  std::vector<std::string> authorizations;
  // Until a test calls answer(), the server replies with 200 and an empty list.
  int status = 200;
  std::string body = "[]";

  void SetUp() override {
    // Only the media origin is swapped; the login server address keeps its value.
    set_service_origins({saved.ai_server_url, server.origin()});
    // The directory must be set before the device id is asked for and the token saved, so that the
    // login data lands in the temporary directory.
    auth.set_storage_dir(directory.path());
    ASSERT_TRUE(auth.save(token_for(auth.device_id().value())).ok());
    // The pattern matches every path, so a call to a wrong address gets a normal reply and is
    // caught by comparing targets.
    server.server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard guard(lock);
      targets.push_back(request.target);
      authorizations.push_back(request.get_header_value("Authorization"));
      response.status = status;
      response.set_content(body, "application/json");
    });
  }
  void TearDown() override { set_service_origins(saved); }

  // The reply stays in force for all following requests until the next call, so one setting can
  // serve several.
  void answer(int new_status, std::string new_body) {
    std::lock_guard guard(lock);
    status = new_status;
    body = std::move(new_body);
  }
  std::size_t request_count() {
    std::lock_guard guard(lock);
    return targets.size();
  }
};

// Builds a camera entry that is complete apart from whatever the caller puts in the snapshot. The
// extra member has no counterpart in the result, so it shows that unknown members are ignored.
json camera(std::string id, std::string snapshot) {
  return {{"camera_id", std::move(id)},
          {"camera_name", "客厅"},
          {"online", true},
          {"snapshot_url", std::move(snapshot)},
          {"extra", 1}};
}

// An answer of the media host and the error it must give.
struct FailureCase {
  std::string name;
  int status;
  std::string body;
  std::string expected;
};

TEST_F(LiveCamerasTest, cameras_are_listed_in_order_with_trusted_snapshots) {
  answer(200, json::array({camera("ab-1", "https://127.0.0.1/snap/1.jpg"),
                           camera("cd-2", "https://127.0.0.1/snap/2.jpg")})
                  .dump());
  auto cameras = list_live_cameras(auth, options);
  ASSERT_TRUE(cameras.ok()) << cameras.error();
  ASSERT_EQ(cameras->size(), 2u);
  // The service's snake_case names come out in camelCase, and the extra member is gone.
  EXPECT_EQ(bridge::answer_json((*cameras)[0]),
            R"({"cameraId":"ab-1","cameraName":"客厅","online":true,)"
            R"("snapshotUrl":"https://127.0.0.1/snap/1.jpg"})");
  EXPECT_EQ((*cameras)[1].camera_id, "cd-2");
  // Exactly one request was made for the whole list, and it carried the saved token.
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/app/cameras"}));
  EXPECT_EQ(authorizations[0], "Bearer " + *auth.get());
}

TEST_F(LiveCamerasTest, list_failures) {
  // The nested and the padded answers are well-formed JSON. The first holds an array where a
  // camera belongs; the second is an empty list plus 5 MiB of blanks, so its size alone must get
  // it refused. Snapshot failures have two texts: one for an empty address, another for a usable
  // address with the wrong host or scheme.
  const std::vector<FailureCase> cases{
      {"401 keeps the sign-in", 401, "[]", "视频服务暂时无法验证登录，请稍后重试"},
      {"other status", 500, "[]", "摄像头服务返回：500"},
      {"not JSON", 200, "<html>", "摄像头数据格式错误"},
      {"nested 100 000 deep", 200, std::string(100000, '[') + std::string(100000, ']'),
       "摄像头数据格式错误"},
      {"a list longer than the cap", 200, "[" + std::string(5 * 1024 * 1024, ' ') + "]",
       "摄像头数据格式错误"},
      {"an envelope instead of an array", 200, R"({"status":200,"data":[]})", "摄像头数据格式错误"},
      {"a member missing", 200, R"([{"camera_id":"a","camera_name":"n","online":true}])",
       "摄像头数据格式错误"},
      {"online as text", 200,
       R"([{"camera_id":"a","camera_name":"n","online":"yes","snapshot_url":"https://127.0.0.1/s"}])",
       "摄像头数据格式错误"},
      {"an empty snapshot fails the whole list", 200,
       json::array({camera("a", "https://127.0.0.1/s"), camera("b", "")}).dump(), "媒体地址无效"},
      {"a snapshot on another host", 200,
       json::array({camera("a", "https://cdn.example/s.jpg")}).dump(), "媒体来源不受信任"},
      {"a plain http snapshot on the media host", 200,
       json::array({camera("a", "http://127.0.0.1/s.jpg")}).dump(), "媒体来源不受信任"},
  };
  for (const auto& test : cases) {
    answer(test.status, test.body);
    auto cameras = list_live_cameras(auth, options);
    ASSERT_FALSE(cameras.ok()) << test.name;
    EXPECT_EQ(cameras.error(), test.expected) << test.name;
  }
  EXPECT_TRUE(auth.get().has_value()) << "a 401 from the media host signs nobody out";
}

// A bare empty array means no cameras, whereas the envelope with an empty data member is a format
// error.
TEST_F(LiveCamerasTest, an_empty_camera_array_is_an_empty_list) {
  answer(200, "[]");
  auto cameras = list_live_cameras(auth, options);
  ASSERT_TRUE(cameras.ok()) << cameras.error();
  EXPECT_TRUE(cameras->empty());
}

TEST_F(LiveCamerasTest, a_snapshot_path_is_taken_on_the_media_origin) {
  // The loopback media origin is plain http, so the address it forms is refused as untrusted
  // rather than as no address at all.
  answer(200, json::array({camera("a", "/snap/1.jpg")}).dump());
  auto cameras = list_live_cameras(auth, options);
  ASSERT_FALSE(cameras.ok());
  EXPECT_EQ(cameras.error(), "媒体来源不受信任");
}

// The primary address is on a foreign host and still causes no error, because only the fallback
// and the snapshot are used and checked.
TEST_F(LiveCamerasTest, playback_plays_the_fallback_endpoint) {
  answer(200, R"({"primary":{"url":"https://elsewhere.example/x.m3u8"},)"
              R"("fallback":{"url":"https://127.0.0.1/live/ab.m3u8","kind":"hls"},)"
              R"("snapshot_url":"https://127.0.0.1/snap/ab.jpg"})");
  auto playback = get_live_camera_playback(auth, "aB-09", options);
  ASSERT_TRUE(playback.ok()) << playback.error();
  EXPECT_EQ(
      bridge::answer_json(*playback),
      R"({"hlsUrl":"https://127.0.0.1/live/ab.m3u8","snapshotUrl":"https://127.0.0.1/snap/ab.jpg"})");
  // The id goes into the path as given, with its upper-case letter kept.
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/app/cameras/aB-09/playback"}));
}

TEST_F(LiveCamerasTest, playback_failures) {
  // In the case with both addresses bad, the text for an empty address proves that the stream is
  // checked first. The subdomain case ends in the media host's name, so it passes only if hosts
  // are compared whole and not by suffix.
  const std::vector<FailureCase> cases{
      {"401", 401, "{}", "视频服务暂时无法验证登录，请稍后重试"},
      {"other status", 404, "{}", "播放服务返回：404"},
      {"not JSON", 200, "x", "播放数据格式错误"},
      {"no fallback", 200, R"({"snapshot_url":"https://127.0.0.1/s"})", "播放数据格式错误"},
      {"no snapshot", 200, R"({"fallback":{"url":"https://127.0.0.1/a.m3u8"}})",
       "播放数据格式错误"},
      {"http stream on the media host", 200,
       R"({"fallback":{"url":"http://127.0.0.1/a.m3u8"},"snapshot_url":"https://127.0.0.1/s"})",
       "媒体来源不受信任"},
      {"stream checked before snapshot", 200,
       R"({"fallback":{"url":""},"snapshot_url":"https://evil.example/s"})", "媒体地址无效"},
      {"snapshot on a subdomain", 200,
       R"({"fallback":{"url":"https://127.0.0.1/a.m3u8"},"snapshot_url":"https://x.127.0.0.1/s"})",
       "媒体来源不受信任"},
  };
  for (const auto& test : cases) {
    answer(test.status, test.body);
    auto playback = get_live_camera_playback(auth, "ab", options);
    ASSERT_FALSE(playback.ok()) << test.name;
    EXPECT_EQ(playback.error(), test.expected) << test.name;
  }
  EXPECT_TRUE(auth.get().has_value());
}

TEST_F(LiveCamerasTest, a_bad_camera_id_is_refused_before_the_sign_in_and_the_network) {
  // Being signed out would give an error of its own, so getting the id error instead proves that
  // the id is checked first.
  ASSERT_TRUE(auth.sign_out().ok());
  // The id becomes a path segment, so a slash, a question mark or a percent escape could change
  // which address is requested. "abg" is refused although "aB-09" is accepted elsewhere: g is not
  // a hexadecimal digit.
  for (const std::string id : {"", "ab/cd", "abg", "../x", "ab cd", "ab?x", "%41"}) {
    auto playback = get_live_camera_playback(auth, id, options);
    ASSERT_FALSE(playback.ok()) << id;
    EXPECT_EQ(playback.error(), "摄像头标识无效") << id;
  }
  // A well-formed id gets past the first check and stops at the missing sign-in, still without a
  // request.
  EXPECT_EQ(get_live_camera_playback(auth, "ab-12", options).error(), "请先扫码登录");
  EXPECT_EQ(list_live_cameras(auth, options).error(), "请先扫码登录");
  EXPECT_EQ(request_count(), 0u);
}

TEST(LiveCamerasOffline, an_unreachable_media_host) {
  const ServiceOrigins saved = service_origins();
  // Starting a server and letting it go yields a port that was free a moment ago and now has no
  // listener, so connections to it are refused.
  int port = 0;
  {
    FakeHttpServer closed;
    port = closed.port();
  }
  set_service_origins({saved.ai_server_url, "http://127.0.0.1:" + std::to_string(port)});
  TemporaryDirectory directory;
  AuthState auth;
  auth.set_storage_dir(directory.path());
  // Without a sign-in both calls would stop at the request to log in and never try the network.
  ASSERT_TRUE(auth.save(token_for(auth.device_id().value())).ok());
  EXPECT_EQ(list_live_cameras(auth).error(), "无法连接视频服务");
  EXPECT_EQ(get_live_camera_playback(auth, "ab").error(), "无法连接视频服务");
  set_service_origins(saved);
}

}  // namespace
}  // namespace purrlo::cloud
