#include "app/web_content.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

#include "temp_dir.h"
#include "util/files.h"

namespace purrlo::app {
namespace {

std::string brotli(const std::string& raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                        reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

std::string header(const platform::SchemeResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers)
    if (key == name)
      return value;
  return {};
}

class AppAssets : public testing::Test {
 protected:
  const std::string page = "<!doctype html><html lang=\"zh-CN\"><body>宠物</body></html>";
  const std::string script = "console.log('hi')";
  const std::string packed_page = brotli(page);
  const std::string packed_script = brotli(script);
  const std::vector<EmbeddedAsset> assets{
      {"/index.html", "text/html; charset=utf-8", packed_page, page.size()},
      {"/assets/index-1a2b.js", "text/javascript; charset=utf-8", packed_script, script.size()},
      {"/broken.png", "image/png", "not brotli", 40},
  };
  const std::string policy = content_security_policy(build_settings());
};

TEST_F(AppAssets, pages_are_served_decompressed_with_the_security_policy) {
  for (std::string_view path : {"/index.html", "/", "/index.html?x=1"}) {
    const auto response = serve_app_asset(assets, path, policy);
    EXPECT_EQ(response.status, 200) << path;
    EXPECT_EQ(response.body, page) << path;
    EXPECT_EQ(response.mime_type, "text/html; charset=utf-8");
    EXPECT_EQ(header(response, "Content-Security-Policy"), policy);
  }
  const auto js = serve_app_asset(assets, "/assets/index-1a2b.js", policy);
  EXPECT_EQ(js.body, script);
  EXPECT_EQ(header(js, "Content-Security-Policy"), policy);
}

TEST_F(AppAssets, unknown_and_damaged_entries_are_refused) {
  EXPECT_EQ(serve_app_asset(assets, "/nope.html", policy).status, 404);
  EXPECT_EQ(serve_app_asset(assets, "/../index.html", policy).status, 404);
  EXPECT_EQ(serve_app_asset(assets, "/broken.png", policy).status, 500);
}

TEST(SecurityPolicy, names_the_service_hosts_and_forbids_frames) {
  BuildSettings settings = build_settings();
  settings.ai_server_url = "https://ai.example.test/api/";
  settings.media_origin = "https://media.example.test";
  settings.website_origin = "https://www.example.test";
  const auto policy = content_security_policy(settings);
  EXPECT_NE(policy.find("default-src 'self'"), std::string::npos);
  EXPECT_NE(policy.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(policy.find("frame-src 'none'"), std::string::npos);
  EXPECT_NE(policy.find("img-src 'self' data: asset: http://127.0.0.1:47844 "
                        "https://media.example.test https://ai.example.test "
                        "https://www.example.test;"),
            std::string::npos)
      << policy;
  EXPECT_NE(policy.find("media-src 'self' blob: data: asset: http://127.0.0.1:47844 "
                        "https://media.example.test https://ai.example.test;"),
            std::string::npos)
      << policy;
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
}

TEST(SecurityPolicy, follows_the_animation_server_to_the_port_it_serves_on) {
  std::atomic<std::uint16_t> port{kAnimationServerPort};
  const auto content = make_web_content(build_settings(), {}, {}, [&port] { return port.load(); });
  const auto policy_now = [&] {
    return header(content.app_scheme("/index.html"), "Content-Security-Policy");
  };
  EXPECT_NE(policy_now().find("img-src 'self' data: asset: http://127.0.0.1:47844 "),
            std::string::npos);
  // Another user's pet held the port; this one's server moved after the pages were set up.
  port = 40123;
  const auto moved = policy_now();
  EXPECT_NE(moved.find("img-src 'self' data: asset: http://127.0.0.1:40123 "), std::string::npos)
      << moved;
  EXPECT_NE(moved.find("media-src 'self' blob: data: asset: http://127.0.0.1:40123 "),
            std::string::npos)
      << moved;
  EXPECT_EQ(moved.find("47844"), std::string::npos) << moved;
}

TEST(SecurityPolicy, forbids_forms_workers_and_framing_by_others) {
  const auto policy = content_security_policy(build_settings());
  for (const char* directive :
       {"form-action 'none'", "worker-src 'none'", "frame-ancestors 'none'"})
    EXPECT_NE(policy.find(directive), std::string::npos) << directive << " in " << policy;
}

TEST_F(AppAssets, every_answer_refuses_to_be_framed) {
  for (std::string_view path : {"/index.html", "/assets/index-1a2b.js", "/nope.html"}) {
    const auto response = serve_app_asset(assets, path, policy);
    EXPECT_EQ(header(response, "X-Frame-Options"), "DENY") << path;
    EXPECT_NE(header(response, "Content-Security-Policy").find("frame-ancestors 'none'"),
              std::string::npos)
        << path;
  }
}

std::string encode(const std::filesystem::path& path) {
  std::string out = "/";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", c);
      out += buffer;
    }
  }
  return out;
}

class LocalFiles : public testing::Test {
 protected:
  test::TempDir dir;
  std::filesystem::path store = dir.path() / "data" / "pet-animations";
  std::filesystem::path cache = dir.path() / "cache";
  std::vector<std::filesystem::path> roots{store, cache};

  void SetUp() override {
    ASSERT_TRUE(util::write_file(store / "pet 1" / "v2" / "idle" / "001.png", "frame").ok());
    ASSERT_TRUE(util::write_file(cache / "event-images" / "猫.jpg", "photo").ok());
    ASSERT_TRUE(util::write_file(dir.path() / "data" / "desktop-auth.json", "secret").ok());
    std::filesystem::create_symlink(dir.path() / "data" / "desktop-auth.json",
                                    store / "escape.png");
    std::filesystem::create_symlink(store / "pet 1" / "v2" / "idle" / "001.png",
                                    cache / "inside-link.png");
  }
};

// The bytes a response would stream.
std::string served_bytes(const platform::SchemeResponse& response) {
  std::string bytes;
  if (!response.file)
    return bytes;
  char buffer[256];
  ssize_t count;
  while ((count = ::pread(response.file->get(), buffer, sizeof buffer,
                          static_cast<off_t>(bytes.size()))) > 0)
    bytes.append(buffer, static_cast<std::size_t>(count));
  return bytes;
}

TEST_F(LocalFiles, files_inside_the_scopes_are_served_at_any_depth) {
  const auto frame = serve_local_file(encode(store / "pet 1" / "v2" / "idle" / "001.png"), roots);
  EXPECT_EQ(frame.status, 200);
  ASSERT_TRUE(frame.file.has_value());
  EXPECT_EQ(served_bytes(frame), "frame");
  EXPECT_EQ(frame.file_size, 5u);
  EXPECT_EQ(frame.mime_type, "image/png");

  const auto photo = serve_local_file(encode(cache / "event-images" / "猫.jpg"), roots);
  EXPECT_EQ(photo.status, 200);
  EXPECT_EQ(photo.mime_type, "image/jpeg");
  EXPECT_EQ(served_bytes(photo), "photo");
  EXPECT_EQ(header(photo, "X-Frame-Options"), "DENY");
  EXPECT_EQ(header(photo, "Content-Security-Policy"), "frame-ancestors 'none'");
}

TEST_F(LocalFiles, a_scope_named_through_a_link_serves_the_same_files) {
  std::filesystem::create_symlink(store, dir.path() / "store-link");
  const std::vector<std::filesystem::path> linked_roots{dir.path() / "store-link"};
  // By the name the root was given, and by its real location.
  for (const auto& path : {dir.path() / "store-link" / "pet 1" / "v2" / "idle" / "001.png",
                           store / "pet 1" / "v2" / "idle" / "001.png"}) {
    const auto response = serve_local_file(encode(path), linked_roots);
    EXPECT_EQ(response.status, 200) << path;
    EXPECT_EQ(served_bytes(response), "frame") << path;
  }
}

TEST_F(LocalFiles, the_checked_file_is_served_even_when_its_folder_is_swapped) {
  const auto frame = serve_local_file(encode(store / "pet 1" / "v2" / "idle" / "001.png"), roots);
  ASSERT_EQ(frame.status, 200);
  // A pack install replaces the folder while the answer is on its way.
  std::filesystem::rename(store / "pet 1" / "v2", store / "pet 1" / "v2-old");
  ASSERT_TRUE(
      util::write_file(store / "pet 1" / "v2" / "idle" / "001.png", "a much longer new frame")
          .ok());
  const std::string bytes = served_bytes(frame);
  EXPECT_EQ(bytes, "frame");
  EXPECT_EQ(frame.file_size, bytes.size());
}

TEST_F(LocalFiles, paths_leaving_the_scopes_are_refused) {
  const std::vector<std::filesystem::path> refused{
      store / ".." / "desktop-auth.json",
      store / "pet 1" / ".." / ".." / "desktop-auth.json",
      store / "escape.png",       // a link pointing out of the scope
      cache / "inside-link.png",  // no link is followed, even one that stays inside
      dir.path() / "data" / "desktop-auth.json",
      "/etc/passwd",
  };
  for (const auto& path : refused) {
    const auto response = serve_local_file(encode(path), roots);
    EXPECT_EQ(response.status, 403) << path;
    EXPECT_FALSE(response.file.has_value()) << path;
  }
  EXPECT_EQ(serve_local_file("/", roots).status, 403);
  EXPECT_EQ(serve_local_file("", roots).status, 403);
  EXPECT_EQ(serve_local_file(encode(store) + "%00.png", roots).status, 403);
  EXPECT_EQ(serve_local_file(encode(store / "missing.png"), roots).status, 404);
  EXPECT_EQ(serve_local_file(encode(store / "pet 1"), roots).status, 404);  // a folder
}

TEST_F(LocalFiles, a_sibling_folder_with_the_same_prefix_is_not_inside) {
  ASSERT_TRUE(util::write_file(dir.path() / "data" / "pet-animations-old" / "a.png", "x").ok());
  EXPECT_EQ(
      serve_local_file(encode(dir.path() / "data" / "pet-animations-old" / "a.png"), roots).status,
      403);
}

TEST(PercentDecode, decodes_escapes_and_keeps_broken_ones) {
  EXPECT_EQ(percent_decode("%2Fhome%2F%E7%8C%AB%20a.png"), "/home/猫 a.png");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
}

}  // namespace
}  // namespace purrlo::app
