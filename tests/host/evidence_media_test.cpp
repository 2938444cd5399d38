#include "cloud/evidence_media/evidence_media.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "loopback_servers.h"
#include "temp_dir.h"
#include "util/base64.h"
#include "util/files.h"

namespace purrlo::cloud {
namespace {

using testing_support::FakeHttpServer;
using testing_support::ScriptedSocketServer;

TEST(EvidenceMediaNames, image_cache_names_follow_the_whole_address) {
  const std::string base = "https://" + media_host_name() + "/evidence/2024/05/abc.jpg";
  struct Case {
    std::string name;
    std::string other;  // an address that must never share base's file
  };
  const std::vector<Case> cases{
      {"another host", "https://www.example.com/evidence/2024/05/abc.jpg"},
      {"a query", base + "?size=2"},
      {"another query", base + "?size=3"},
      {"an earlier segment", "https://" + media_host_name() + "/evidence/2023/05/abc.jpg"},
      {"the first segment", "https://" + media_host_name() + "/other/2024/05/abc.jpg"},
      {"a fragment", base + "#b"},
      {"another scheme", "http://" + media_host_name() + "/evidence/2024/05/abc.jpg"},
  };
  const std::string name = image_cache_name(base);
  EXPECT_EQ(image_cache_name(base), name) << "the same address, the same file";
  for (const auto& test : cases)
    EXPECT_NE(image_cache_name(test.other), name) << test.name;

  struct Extension {
    std::string url;
    std::string ending;  // after the 64 hex digits
  };
  const std::vector<Extension> extensions{
      {base, ".jpg"},
      {"https://h/a/B.PNG?x=1.gif", ".png"},
      {"https://h/a.webp#frag", ".webp"},
      {"https://h/a.jpeg", ".jpeg"},
      {"https://h/a.gif", ""},
      {"https://h/noextension", ""},
      {"https://h/a.png/", ""},
      {"https://h/../../x.png%2F..", ""},
  };
  for (const auto& test : extensions) {
    const std::string got = image_cache_name(test.url);
    ASSERT_EQ(got.size(), 64 + test.ending.size()) << test.url << " -> " << got;
    EXPECT_EQ(got.substr(64), test.ending) << test.url;
    EXPECT_EQ(got.find_first_not_of("0123456789abcdef"),
              test.ending.empty() ? std::string::npos : 64u)
        << test.url;
  }
}

TEST(EvidenceMediaNames, video_cache_names_keep_only_id_characters) {
  EXPECT_EQ(video_cache_name("12_3/45"), "12345.mp4");
  EXPECT_EQ(video_cache_name("evt-9.x"), "evt-9x.mp4");
  EXPECT_EQ(video_cache_name("___"), std::nullopt);
  EXPECT_EQ(video_cache_name(""), std::nullopt);
}

TEST(EvidenceMediaNames, cached_images_are_typed_by_the_name_extension) {
  EXPECT_EQ(cached_image_type("x.webp"), "image/webp");
  EXPECT_EQ(cached_image_type("a.png"), "image/png");
  EXPECT_EQ(cached_image_type("abc.png-05-2024"), "image/jpeg");
  EXPECT_EQ(cached_image_type("evidence.jpg"), "image/jpeg");
  EXPECT_EQ(cached_image_type("noextension"), "image/jpeg");
}

TEST(EvidenceMediaRules, image_content_types) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::string> type;
  };
  const Case cases[] = {
      {"image/png", "image/png"},
      {"image/png; charset=binary", "image/png"},
      {"image/webp;q=1", "image/webp"},
      {"image/jpeg", "image/jpeg"},
      {std::nullopt, "image/jpeg"},
      {std::string("image/gif\x01", 10), "image/jpeg"},  // not visible ASCII: taken as missing
      {"IMAGE/PNG", std::nullopt},
      {"image/png ;x", std::nullopt},  // no trimming
      {"image/gif", std::nullopt},
      {"text/html", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(accepted_image_type(c.header), c.type) << c.header.value_or("(none)");
}

TEST(EvidenceMediaRules, trusted_hosts) {
  const std::string media = media_host_name();
  auto ai = parse_absolute_url(service_origins().ai_server_url);
  ASSERT_TRUE(ai.ok());
  const std::string www = "www" + ai->host.substr(ai->host.find('.'));
  struct Case {
    std::string url;
    bool image;
    bool video;
  };
  const Case cases[] = {
      {"https://" + media + "/a.jpg", true, true},
      {"https://" + media + ":8443/a.jpg", true, true},
      {"https://" + ai->host + "/a.jpg", true, false},
      {"https://" + www + "/a.jpg", true, false},
      {"http://" + media + "/a.jpg", false, false},
      {"http://" + ai->host + "/a.jpg", false, false},
      {"https://sub." + media + "/a.jpg", false, false},
      {"https://" + media + ".evil.example/a.jpg", false, false},
      {"https://elsewhere.example/a.jpg", false, false},
  };
  for (const auto& c : cases) {
    auto parts = parse_absolute_url(c.url);
    ASSERT_TRUE(parts.ok()) << c.url;
    EXPECT_EQ(is_trusted_image_host(*parts), c.image) << c.url;
    EXPECT_EQ(is_trusted_video_host(*parts), c.video) << c.url;
  }
}

class EvidenceMediaTest : public testing::Test {
 protected:
  test::TempDir cache;
  FakeHttpServer server;
  http::ClientSettings client{std::chrono::seconds(5), std::chrono::seconds(20)};

  std::filesystem::path image_file() const { return cache.path() / "event-images" / "a.png"; }
};

TEST_F(EvidenceMediaTest, address_checks_come_before_the_cache_and_the_network) {
  const util::Result<std::filesystem::path> folder = cache.path();
  struct Case {
    std::string url;
    const char* message;
  };
  const Case cases[] = {
      {"not an address", "证据图片地址无效"},
      {"/evidence/a.jpg", "证据图片地址无效"},
      {"http://" + media_host_name() + "/a.jpg", "证据图片来源不受信任"},
      {server.origin() + "/a.jpg", "证据图片来源不受信任"},
  };
  for (const auto& c : cases) {
    auto answer = prepare_event_image(c.url, "token", folder);
    ASSERT_FALSE(answer.ok()) << c.url;
    EXPECT_EQ(answer.error(), c.message) << c.url;
  }
  auto video = prepare_event_video("e1", "http://" + media_host_name() + "/a.mp4", {}, folder);
  ASSERT_FALSE(video.ok());
  EXPECT_EQ(video.error(), "视频来源不受信任");
  video = prepare_event_video("e1", "::", {}, folder);
  ASSERT_FALSE(video.ok());
  EXPECT_EQ(video.error(), "视频地址无效");
}

TEST_F(EvidenceMediaTest, a_cached_image_is_answered_without_the_network) {
  // The media host of the build does not resolve here: any download would fail.
  const std::string webp_url = "https://" + media_host_name() + "/x.webp?v=2";
  const std::string png_url = "https://" + media_host_name() + "/evidence/2024/05/abc.png";
  const auto images = cache.path() / "event-images";
  ASSERT_TRUE(util::write_file(images / image_cache_name(webp_url), "WEBP").ok());
  ASSERT_TRUE(util::write_file(images / image_cache_name(png_url), "PNG").ok());
  const util::Result<std::filesystem::path> folder = cache.path();
  auto webp = prepare_event_image(webp_url, {}, folder);
  ASSERT_TRUE(webp.ok()) << webp.error();
  EXPECT_EQ(*webp, "data:image/webp;base64," + util::base64_encode("WEBP"));
  auto png = prepare_event_image(png_url, {}, folder);
  ASSERT_TRUE(png.ok()) << png.error();
  EXPECT_EQ(*png, "data:image/png;base64," + util::base64_encode("PNG"));
  // The same picture under another query is another file: it is not answered from this cache.
  EXPECT_FALSE(prepare_event_image(png_url + "?v=2", {}, folder).ok());
}

TEST_F(EvidenceMediaTest, a_downloaded_image_is_cached_and_answered_as_a_data_address) {
  server.server.Get("/a.png", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string("\x89PNG\0bytes", 10), "image/png; charset=binary");
  });
  auto answer = download_event_image(client, server.origin() + "/a.png", {}, image_file());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer,
            "data:image/png;base64," + util::base64_encode(std::string("\x89PNG\0bytes", 10)));
  EXPECT_EQ(util::read_file(image_file()).value(), std::string("\x89PNG\0bytes", 10));
}

TEST_F(EvidenceMediaTest, image_failures_leave_nothing_in_the_cache) {
  server.server.Get("/missing.png", [](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content("no", "text/plain");
  });
  server.server.Get("/upper.png", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("x", "IMAGE/PNG");
  });
  server.server.Get("/gif.png", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("x", "image/gif");
  });
  // No declared length: the limit is found while reading.
  server.server.Get("/huge.png", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("image/png",
                                          [](std::size_t offset, httplib::DataSink& sink) {
                                            if (offset > kMaxEvidenceImageBytes + 65536) {
                                              sink.done();
                                              return true;
                                            }
                                            const std::string chunk(65536, 'x');
                                            return sink.write(chunk.data(), chunk.size());
                                          });
  });
  struct Case {
    const char* path;
    const char* message;
  };
  const Case cases[] = {
      {"/missing.png", "证据图片服务返回 HTTP 404 Not Found"},
      {"/upper.png", "证据图片格式不受支持"},
      {"/gif.png", "证据图片格式不受支持"},
      {"/huge.png", "证据图片过大"},
  };
  for (const auto& c : cases) {
    auto answer = download_event_image(client, server.origin() + c.path, {}, image_file());
    ASSERT_FALSE(answer.ok()) << c.path;
    EXPECT_EQ(answer.error(), c.message) << c.path;
    EXPECT_FALSE(std::filesystem::exists(image_file())) << c.path;
  }
  auto refused = download_event_image(client, "http://127.0.0.1:1/a.png", {}, image_file());
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("下载证据图片失败：")) << refused.error();
}

// The head announces more than the limit and no body follows: a client that started reading would
// wait for the body until its time limit and fail otherwise.
TEST_F(EvidenceMediaTest, a_declared_length_over_the_limit_is_refused_unread) {
  std::mutex mutex;
  std::condition_variable finished;
  bool closed = false;
  ScriptedSocketServer raw([&](int socket, const std::string&) {
    ScriptedSocketServer::send_text(socket,
                                    "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n"
                                    "Content-Length: " +
                                        std::to_string(kMaxEvidenceImageBytes + 1) + "\r\n\r\n");
    char byte;
    while (::recv(socket, &byte, 1, 0) > 0) {
    }
    std::lock_guard lock(mutex);
    closed = true;
    finished.notify_all();
  });
  auto answer = download_event_image(client, raw.origin() + "/a.png", {}, image_file());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "证据图片过大");
  std::unique_lock lock(mutex);
  EXPECT_TRUE(finished.wait_for(lock, std::chrono::seconds(60), [&] { return closed; }));
  EXPECT_FALSE(std::filesystem::exists(image_file()));
}

TEST_F(EvidenceMediaTest, a_clip_of_exactly_the_limit_is_stored_under_its_filtered_id) {
  server.server.Get("/clip.mp4", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(kMaxEventVideoBytes, 'v'), "video/mp4");
  });
  const util::Result<std::filesystem::path> folder = cache.path();
  auto answer = download_event_video(client, server.origin() + "/clip.mp4", {}, "12_3/45", folder);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer->size(), util::base64_encoded_size(kMaxEventVideoBytes));
  EXPECT_EQ(std::filesystem::file_size(cache.path() / "event-videos/12345.mp4"),
            kMaxEventVideoBytes);
}

TEST_F(EvidenceMediaTest, video_failures) {
  server.server.Get("/clip.mp4", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("clip", "video/mp4");
  });
  server.server.Get("/big.mp4", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(kMaxEventVideoBytes + 1, 'v'), "video/mp4");
  });
  server.server.Get("/gone.mp4", [](const httplib::Request&, httplib::Response& response) {
    response.status = 410;
  });
  const util::Result<std::filesystem::path> folder = cache.path();
  struct Case {
    const char* path;
    const char* event_id;
    const char* message;
  };
  const Case cases[] = {
      {"/clip.mp4", "___", "事件编号无效"},
      {"/big.mp4", "e1", "视频片段过大"},
      {"/gone.mp4", "e1", "视频服务返回 HTTP 410 Gone"},
  };
  for (const auto& c : cases) {
    auto answer = download_event_video(client, server.origin() + c.path, {}, c.event_id, folder);
    ASSERT_FALSE(answer.ok()) << c.path;
    EXPECT_EQ(answer.error(), c.message) << c.path;
  }
  EXPECT_FALSE(std::filesystem::exists(cache.path() / "event-videos"));
  // A cache folder that cannot be made: a file stands in its way.
  ASSERT_TRUE(util::write_file(cache.path() / "event-videos", "").ok());
  auto blocked = download_event_video(client, server.origin() + "/clip.mp4", {}, "e1", folder);
  ASSERT_FALSE(blocked.ok());
  EXPECT_TRUE(blocked.error().starts_with("创建视频缓存失败：")) << blocked.error();
}

}  // namespace
}  // namespace purrlo::cloud
