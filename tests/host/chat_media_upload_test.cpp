#include "cloud/ai_chat/chat_media_upload.h"

#include <gtest/gtest.h>

#include "conversations_fixture.h"

namespace purrlo::cloud {
namespace {

class UploadTest : public ConversationsTest {
 protected:
  std::filesystem::path file(const std::string& name, std::uintmax_t size) {
    const auto path = directory.path() / name;
    { std::ofstream(path, std::ios::binary) << "x"; }
    std::filesystem::resize_file(path, size);
    return path;
  }
};

TEST_F(UploadTest, accepted_files_are_posted_as_one_pics_part) {
  answer("/api/upload/media", json{{"status", 200}, {"data", {{"url", "/uploads/u1"}}}});
  struct Case {
    std::string name;
    std::uintmax_t size;
    std::string content_type;
    std::string kind;
  };
  const std::vector<Case> cases{
      {"photo.JPG", 10, "image/jpeg", "image"},     {"a.jpeg", 10, "image/jpeg", "image"},
      {"a.Png", 10485760, "image/png", "image"},    {"a.gif", 1, "image/gif", "image"},
      {"a.bmp", 1, "image/bmp", "image"},           {"a.webp", 1, "image/webp", "image"},
      {"clip.MP4", 10485761, "video/mp4", "video"}, {"a.mov", 1, "video/quicktime", "video"},
      {"a.m4v", 1, "video/x-m4v", "video"},         {"a.webm", 1, "video/webm", "video"},
  };
  for (const auto& test : cases) {
    const auto path = file(test.name, test.size);
    forget_requests();
    auto uploaded = upload_chat_media(auth, path, options);
    ASSERT_TRUE(uploaded.ok()) << test.name << ": " << uploaded.error();
    EXPECT_EQ(*uploaded, (UploadedMedia{"/uploads/u1", test.kind, test.name})) << test.name;
    const auto request = requests().at(0);
    EXPECT_EQ(request.target, "/api/upload/media");
    EXPECT_EQ(request.authorization, "Bearer " + *auth.get());
    EXPECT_TRUE(request.content_type.starts_with("multipart/form-data")) << request.content_type;
    ASSERT_EQ(request.parts.size(), 1u) << test.name;
    EXPECT_EQ(request.parts[0].name, "pics");
    EXPECT_EQ(request.parts[0].filename, test.name);
    EXPECT_EQ(request.parts[0].content_type, test.content_type);
    EXPECT_EQ(request.parts[0].content.size(), test.size) << test.name;
    std::filesystem::remove(path);
  }
}

TEST_F(UploadTest, refused_files_never_reach_the_network) {
  std::filesystem::create_directory(directory.path() / "folder.png");
  struct Case {
    std::filesystem::path path;
    std::string expected;
  };
  const std::vector<Case> cases{
      {file("big.png", 10485761), "照片不能超过 10MB"},
      {file("big.webm", 104857601), "视频不能超过 100MB"},
      {file("notes.txt", 1), "不支持的照片或视频格式"},
      {file("noextension", 1), "不支持的照片或视频格式"},
      {file(".png", 1), "不支持的照片或视频格式"},
      {file("bad\xFF.png", 1), "文件名无效"},
      {directory.path() / "folder.png", "请选择照片或视频文件"},
      {directory.path() / "missing.png", "无法读取所选文件"},
  };
  forget_requests();
  for (const auto& test : cases) {
    auto uploaded = upload_chat_media(auth, test.path, options);
    ASSERT_FALSE(uploaded.ok()) << test.path;
    EXPECT_EQ(uploaded.error(), test.expected) << test.path;
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(UploadTest, answers_follow_the_status_and_envelope_rules) {
  const auto path = file("a.png", 3);
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::optional<std::string> url;
    std::string error;
  };
  const std::vector<Case> cases{
      {"success", 200, R"({"status":200,"data":{"url":"https://x/u.png"}})", "https://x/u.png", ""},
      {"no url", 200, R"({"status":200,"data":{}})", std::nullopt, "上传结果缺少文件地址"},
      {"http 500 with a message", 500, R"({"status":500,"msg":"存储已满"})", std::nullopt,
       "存储已满"},
      {"http 500 even with status 200", 500, R"({"status":200,"data":{"url":"u"}})", std::nullopt,
       "照片或视频上传失败"},
      {"refused without a message", 200, R"({"status":1})", std::nullopt, "照片或视频上传失败"},
      {"not JSON", 502, "<html>", std::nullopt, "上传服务返回格式异常"},
  };
  for (const auto& test : cases) {
    answer("/api/upload/media", test.status, test.body);
    auto uploaded = upload_chat_media(auth, path, options);
    if (test.url) {
      ASSERT_TRUE(uploaded.ok()) << test.name << ": " << uploaded.error();
      EXPECT_EQ(uploaded->url, *test.url);
    } else {
      ASSERT_FALSE(uploaded.ok()) << test.name;
      EXPECT_EQ(uploaded.error(), test.error) << test.name;
    }
  }
}

}  // namespace
}  // namespace purrlo::cloud
